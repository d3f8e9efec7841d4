// qlnet watch: the lines it prints for a class library's timer and for fixture events of many argument
// shapes, its JSON, the count, the time limit, signals arriving while events still come, and the errors.
#include "QlnetProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qltest::runQlnet;

const std::string kTimer = "System.Timers.Timer, System";

std::string fixture(const std::string& type) {
    return "WatchFixtures." + type + ", " + QL_FIXTURE_DIR + "/private/WatchFixtures.dll";
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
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
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} Elapsed\(System\.Timers\.Timer: System\.Timers\.Timer, )"
                          R"(System\.Timers\.ElapsedEventArgs: System\.Timers\.ElapsedEventArgs\))");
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
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} Beat\(WatchFixtures\.Metronome: Fast, )"
                          R"(WatchFixtures\.BeatEventArgs: beat \d+\))");
    const auto lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const auto& l : lines)
        EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(QlnetWatch, TimeLimitDecidesTheExitCode) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        bool printed;
    };
    const Case cases[] = {
        // Never raised: a timer that is not enabled.
        {{kTimer, "Elapsed", "--timeout", "0.5"}, 3, false},
        {{kTimer, "Elapsed", "--set", "Interval=100000", "--set", "Enabled=true", "--count", "1", "--timeout",
          "0.5"},
         3,
         false},
        // Fewer than the count.
        {{fixture("Metronome"), "Beat", "--set", "Interval=100", "--count", "1000", "--timeout", "0.5"},
         3,
         true},
        // Without a count, any event is enough.
        {{fixture("Metronome"), "Beat", "--set", "Interval=20", "--timeout", "0.5"}, 0, true},
    };
    for (const auto& c : cases) {
        std::string words;
        for (const auto& a : c.arguments)
            words += a + " ";
        SCOPED_TRACE(words);
        auto run = runQlnet(watch(c.arguments));
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, "");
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
        ::close(m_out);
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

TEST(QlnetWatch, SignalUnregistersAndExitsWhileEventsArrive) {
    const std::regex line(R"(\d\d:\d\d:\d\d\.\d{3} Beat\(WatchFixtures\.Metronome: metronome, )"
                          R"(WatchFixtures\.BeatEventArgs: beat \d+\))");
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
        {{kTimer, "Nope"}, "qlnet: DNRegisterEvent failed with code 1325: "},
        {{"System.Timers.Nope, System", "Elapsed"}, "finding System.Timers.Nope in System"},
        {{kTimer, "Elapsed", "--set", "Interval=abc"}, "'abc' cannot be stored in System.Double"},
        {{kTimer, "Elapsed", "--set", "Interval"}, "--set takes NAME=VALUE, not 'Interval'"},
        {{kTimer, "Elapsed", "--set", "Nope=1"}, "System.Timers.Timer has no property or field Nope"},
        // An instance event needs an object.
        {{kTimer, "Elapsed", "--static"},
         "DNRegisterEvent failed with code 1172: Error registering event "
         "System.Timers.Timer.Elapsed"},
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
