// qlnet watch: the lines it prints for a class library's timer and file watcher and for fixture events of
// many argument shapes, the properties of event arguments (picked, or throwing), its JSON, the count, the
// time limit, a reader that goes away, signals arriving while events still come, and the errors.
#include "QlnetProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using qltest::linesOf;
using qltest::runQlnet;

const std::string kTimer = "System.Timers.Timer, System";

std::string fixture(const std::string& type) {
    return "WatchFixtures." + type + ", " + QL_FIXTURE_DIR + "/private/WatchFixtures.dll";
}

// Every watch that should end by itself also has a time limit, so that a fault fails instead of hanging.
std::vector<std::string> watch(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "watch");
    return arguments;
}

TEST(QlnetWatch, TimerExamplePrintsThreeWellFormedLines) {
    auto run = runQlnet(watch({kTimer, "Elapsed", "--set", "Interval=100", "--set", "Enabled=true", "--count",
                               "3", "--timeout", "60"}));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The arguments' ToString is only their type's name: their properties stand in its place.
    const std::regex line(
        R"(\d\d:\d\d:\d\d\.\d{3} Elapsed\(System\.Timers\.Timer: System\.Timers\.Timer, )"
        R"(System\.Timers\.ElapsedEventArgs \{SignalTime: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7})"
        R"([+-]\d\d:\d\d \(Local\)\}\))");
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    for (const auto& l : lines)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(QlnetWatch, ArgumentsOfEveryKindAndTheReturnSlotLeftOut) {
    // A static event whose delegate returns int: the record's return slot is not an argument.
    auto run = runQlnet(watch({fixture("Pulse"), "Raised", "--static", "--set", "Interval=20", "--count", "2",
                               "--timeout", "60", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
    for (const auto& l : lines) {
        SCOPED_TRACE(l);
        const auto event = nlohmann::json::parse(l);
        EXPECT_EQ(event.size(), 3u);
        EXPECT_EQ(event["event"], "Raised");
        EXPECT_TRUE(std::regex_match(event["time"].get<std::string>(), iso));
        const auto& args = event["args"];
        ASSERT_EQ(args.size(), 8u);
        const int n = args[0]["value"].get<int>();
        const nlohmann::json expected = {
            {{"type", "System.Int32"}, {"value", n}},
            {{"type", "System.String"}, {"value", "pulse " + std::to_string(n)}},
            {{"type", "System.Boolean"}, {"value", n % 2 == 1}},
            {{"type", "System.DateTime"}, {"value", "2004-01-01T00:00:0" + std::to_string(n) + "Z"}},
            {{"type", "System.Double[]"}, {"value", {double(n), 0.5}}},
            // null carries no type of its own: the declared one stands in.
            {{"type", "System.Object"}, {"value", nullptr}},
            {{"type", "System.Version"}, {"value", "1." + std::to_string(n)}},
            {{"type", "System.Char"}, {"value", "Q"}},
        };
        EXPECT_EQ(args, expected);
    }
}

TEST(QlnetWatch, InstanceEventOfAnObjectMadeWithConstructorArguments) {
    auto run = runQlnet(watch({fixture("Metronome"), "Beat", "--new", "Fast", "--set", "Interval=20",
                               "--count", "2", "--timeout", "60"}));
    ASSERT_EQ(run.status, 0) << run.err;
    // Arguments whose ToString says something keep it before their properties.
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} Beat\(WatchFixtures\.Metronome: Fast, )"
                          R"(WatchFixtures\.BeatEventArgs: beat (\d+) \{Number: (\d+)\}\))");
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const auto& l : lines) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(l, parts, line)) << l;
        EXPECT_EQ(parts[1], parts[2]) << l;
    }
}

TEST(QlnetWatch, TimerArgumentsAsJsonFields) {
    auto run = runQlnet(watch({kTimer, "Elapsed", "--set", "Interval=50", "--set", "Enabled=true", "--count",
                               "2", "--timeout", "60", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d)");
    for (const auto& l : lines) {
        SCOPED_TRACE(l);
        const auto event = nlohmann::json::parse(l);
        const auto& args = event["args"];
        ASSERT_EQ(args.size(), 2u);
        EXPECT_FALSE(args[0].contains("properties")); // the sender is no event argument
        ASSERT_EQ(args[1]["properties"].size(), 1u);
        EXPECT_TRUE(std::regex_match(args[1]["properties"]["SignalTime"].get<std::string>(), iso));
    }
}

TEST(QlnetWatch, ArgumentsPickedByName) {
    auto run = runQlnet(watch({fixture("Fragile"), "Raised", "--set", "Interval=20", "--args", "Label,Number",
                               "--count", "2", "--timeout", "60"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} Raised\(WatchFixtures\.Fragile: WatchFixtures\.Fragile, )"
                          R"(WatchFixtures\.FragileEventArgs \{Label: fragile (\d+), Number: (\d+)\}\))");
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const auto& l : lines) {
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(l, parts, line)) << l;
        EXPECT_EQ(parts[1], parts[2]);
    }
    auto json = runQlnet(watch({fixture("Fragile"), "Raised", "--set", "Interval=20", "--args", "Number",
                                "--count", "1", "--timeout", "60", "--json"}));
    ASSERT_EQ(json.status, 0) << json.err;
    const auto properties = nlohmann::json::parse(json.out)["args"][1]["properties"];
    ASSERT_EQ(properties.size(), 1u) << json.out;
    EXPECT_TRUE(properties["Number"].is_number_integer()) << json.out;
}

TEST(QlnetWatch, PropertiesThatThrowAreShownAsFailedAndTheWatchGoesOn) {
    auto run = runQlnet(watch(
        {fixture("Fragile"), "Raised", "--set", "Interval=20", "--count", "4", "--timeout", "60", "--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    for (const auto& l : lines) {
        SCOPED_TRACE(l);
        const auto properties = nlohmann::json::parse(l)["args"][1]["properties"];
        // Public readable instance properties only: not the static one, not the indexer.
        std::vector<std::string> names;
        for (const auto& [name, value] : properties.items())
            names.push_back(name);
        EXPECT_EQ(names, (std::vector<std::string>{"Broken", "Half", "Label", "Number"}));
        const int n = properties["Number"];
        EXPECT_EQ(properties["Label"], "fragile " + std::to_string(n));
        EXPECT_EQ(properties["Broken"],
                  nlohmann::json({{"error", "System.InvalidOperationException: Broken is never readable"}}));
        if (n % 2)
            EXPECT_EQ(properties["Half"], n / 2.0);
        else
            EXPECT_EQ(properties["Half"],
                      nlohmann::json({{"error", "System.ArgumentException: even raise"}}));
    }
    auto text = runQlnet(
        watch({fixture("Fragile"), "Raised", "--set", "Interval=20", "--count", "1", "--timeout", "60"}));
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(
                  "{Broken: (failed: System.InvalidOperationException: Broken is never readable), Half: "),
              std::string::npos)
        << text.out;
}

TEST(QlnetWatch, TimeLimitDecidesTheExitCode) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool printed;
        std::string said; // a pattern for standard error
    };
    const Case cases[] = {
        // Never raised: a timer that is not enabled.
        {{kTimer, "Elapsed", "--timeout", "0.5"},
         3,
         false,
         "qlnet: no Elapsed event came within 0\\.5 seconds\n"},
        {{kTimer, "Elapsed", "--set", "Interval=100000", "--set", "Enabled=true", "--count", "1", "--timeout",
          "1"},
         3,
         false,
         "qlnet: no Elapsed event came within 1 second\n"},
        // Fewer than the count.
        {{fixture("Metronome"), "Beat", "--set", "Interval=100", "--count", "1000", "--timeout", "0.5"},
         3,
         true,
         "qlnet: \\d+ of 1000 Beat events came within 0\\.5 seconds\n"},
        // Without a count, any event is enough.
        {{fixture("Metronome"), "Beat", "--set", "Interval=20", "--timeout", "0.5"}, 0, true, ""},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& a : c.arguments)
            words += a + " ";
        SCOPED_TRACE(words);
        auto run = runQlnet(watch(c.arguments));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(std::regex_match(run.err, std::regex(c.said))) << run.err;
        EXPECT_EQ(!run.out.empty(), c.printed) << run.out;
    }
}

TEST(QlnetWatch, CountIsExactWhileEventsKeepComing) {
    // A millisecond timer: events arrive on other threads while the watch unregisters and exits.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto run = runQlnet(
            watch({fixture("Metronome"), "Beat", "--set", "Interval=1", "--count", "20", "--timeout", "60"}));
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(linesOf(run.out).size(), 20u);
    }
}

// qlnet running in the background, its standard output read line by line.
class BackgroundQlnet {
  public:
    explicit BackgroundQlnet(const std::vector<std::string>& arguments) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("no pipe");
        std::vector<char*> argv{const_cast<char*>(QL_QLNET)};
        for (const auto& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execv(QL_QLNET, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~BackgroundQlnet() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }

    // The next whole line, or none when nothing came within the limit or the output ended.
    std::optional<std::string> line(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string l = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return l;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wanted{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&wanted, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Closes our end of its output, as `| head` does after the lines it wanted, and waits up to a minute
    // for the exit. The exit code, or -1 when the program did not exit normally or in time.
    int closeOutput() {
        ::close(m_out);
        m_out = -1;
        int status = 0;
        for (int waited = 0; waited < 6000; ++waited) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1; // still running: the destructor kills it
    }

    // Sends the signal and waits for the exit; the lines printed meanwhile are kept. The exit code, or -1
    // when the program did not exit normally.
    int stop(int signal, std::vector<std::string>& rest) {
        ::kill(m_pid, signal);
        while (auto l = line(std::chrono::seconds(60)))
            rest.push_back(*l);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        if (!m_buffer.empty()) rest.push_back(m_buffer + " (unfinished)");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

TEST(QlnetWatch, FileSystemEventsShowWhatChanged) {
    const auto directory =
        std::filesystem::temp_directory_path() / ("qlnet-watch-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    BackgroundQlnet qlnet(watch({"System.IO.FileSystemWatcher, System", "Created", "--new",
                                 directory.string(), "--set", "EnableRaisingEvents=true", "--json"}));
    // The watcher is ready at some moment after the start: files are made until one is seen.
    std::optional<std::string> line;
    for (int i = 0; i < 60 && !line; ++i) {
        std::ofstream(directory / ("made-" + std::to_string(i) + ".txt")) << i;
        line = qlnet.line(std::chrono::seconds(1));
    }
    ASSERT_TRUE(line);
    std::vector<std::string> rest;
    EXPECT_EQ(qlnet.stop(SIGTERM, rest), 143);
    const auto event = nlohmann::json::parse(*line);
    const auto properties = event["args"][1]["properties"];
    EXPECT_EQ(event["args"][1]["type"], "System.IO.FileSystemEventArgs");
    EXPECT_EQ(properties["ChangeType"], "Created");
    const std::string name = properties["Name"];
    EXPECT_EQ(name.rfind("made-", 0), 0u) << name;
    EXPECT_EQ(properties["FullPath"], (directory / name).string());
    std::filesystem::remove_all(directory);
}

TEST(QlnetWatch, ClosedOutputUnregistersAndExitsWithSuccess) {
    // While events come, and with none coming at all.
    const std::vector<std::vector<std::string>> cases = {
        {fixture("Metronome"), "Beat", "--set", "Interval=1"},
        {kTimer, "Elapsed"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[0]);
        BackgroundQlnet qlnet(watch(arguments));
        if (arguments[1] == "Beat") {
            ASSERT_TRUE(qlnet.line(std::chrono::seconds(60)));
            ASSERT_TRUE(qlnet.line(std::chrono::seconds(60)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_EQ(qlnet.closeOutput(), 0);
    }
}

TEST(QlnetWatch, SignalUnregistersAndExitsWhileEventsArrive) {
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} Beat\(WatchFixtures\.Metronome: metronome, )"
                          R"(WatchFixtures\.BeatEventArgs: beat \d+ \{Number: \d+\}\))");
    for (const auto& [signal, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(signal);
        BackgroundQlnet qlnet(watch({fixture("Metronome"), "Beat", "--set", "Interval=1"}));
        auto first = qlnet.line(std::chrono::seconds(60));
        ASSERT_TRUE(first);
        std::vector<std::string> rest;
        EXPECT_EQ(qlnet.stop(signal, rest), status);
        rest.insert(rest.begin(), *first);
        for (const auto& l : rest)
            EXPECT_TRUE(std::regex_match(l, line)) << l;
    }
}

TEST(QlnetWatch, FailuresGiveTheirTextAndExitCode1) {
    struct Failure {
        std::vector<std::string> arguments;
        std::string said;
    };
    const Failure cases[] = {
        // An unknown event names those the class has, the nearest first.
        {{kTimer, "Nope"}, "qlnet: System.Timers.Timer has no event Nope. Its events: Disposed, Elapsed\n"},
        {{kTimer, "Elapse"},
         "qlnet: System.Timers.Timer has no event Elapse; did you mean Elapsed? Its events: Elapsed, "
         "Disposed\n"},
        {{"System.Object", "Changed"}, "qlnet: System.Object has no events (asked for Changed)\n"},
        {{kTimer, "Elapsed", "--args", "SignalTme"},
         "qlnet: --args: the arguments of Elapsed have no readable property 'SignalTme'; did you mean "
         "SignalTime? They have: SignalTime\n"},
        {{fixture("Pulse"), "Raised", "--static", "--args", "Number"},
         "qlnet: --args picks properties of event arguments, and Raised has none\n"},
        {{"System.Timers.Nope, System", "Elapsed"}, "qlnet: there is no class System.Timers.Nope in System"},
        {{kTimer, "Elapsed", "--set", "Interval=abc"}, "'abc' cannot be stored in System.Double"},
        {{kTimer, "Elapsed", "--set", "Interval"}, "--set takes NAME=VALUE, not 'Interval'"},
        {{kTimer, "Elapsed", "--set", "Nope=1"}, "System.Timers.Timer has no property or field Nope"},
        // An instance event needs an object.
        {{kTimer, "Elapsed", "--static"},
         "Error registering event System.Timers.Timer.Elapsed (DNRegisterEvent answered 1172"},
        {{fixture("Metronome"), "Beat", "--new", "a", "b"}, "WatchFixtures.Metronome takes no 2 arguments"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        auto run = runQlnet(watch(c.arguments));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

} // namespace
