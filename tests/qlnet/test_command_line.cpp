// The conventions every qlnet command keeps: help in its three spellings and for each command, with examples
// that print what they say; --version; a usage error names the nearest command or option and exits 2; only
// the documented exit codes come out; a reader that goes away ends the command quietly with 0.
#include "QlnetProcess.h"

#include <gtest/gtest.h>
#include <regex>
#include <sstream>

namespace {

using qltest::runQlnet;
using qltest::runQlnetIntoClosedPipe;

// Both help tests walk this list, so a command added here needs its own line in the bare help, a
// usage text and an example.
const std::vector<std::string> kCommands = {"version", "gac",  "loaded",  "refs",  "classes", "class",
                                            "members", "icon", "convert", "new",   "call",    "get",
                                            "set",     "run",  "shell",   "watch", "find",    "help"};

TEST(QlnetCommandLine, BareHelpAndDashDashHelpListEveryCommand) {
    const auto bare = runQlnet({});
    EXPECT_EQ(bare.status, 0) << bare.err;
    EXPECT_EQ(bare.err, "");
    // The pattern wants a new line, two spaces, the name, at least one space and a lower-case
    // letter. The space after the name keeps the line of classes from passing for class, and a
    // description that begins with a capital fails.
    for (const auto& command : kCommands)
        EXPECT_TRUE(std::regex_search(bare.out, std::regex("\n  " + command + " +[a-z]")))
            << command << " has no line of its own in\n"
            << bare.out;
    EXPECT_NE(bare.out.find("Exit codes:\n  0    success\n  1 "), std::string::npos) << bare.out;
    for (const auto& spelling : {"help", "--help", "-h"}) {
        const auto run = runQlnet({spelling});
        EXPECT_EQ(run.status, 0) << spelling;
        EXPECT_EQ(run.out, bare.out) << spelling;
    }
}

TEST(QlnetCommandLine, EachCommandHasItsUsageAndAnExample) {
    for (const auto& command : kCommands) {
        SCOPED_TRACE(command);
        const auto help = runQlnet({"help", command});
        EXPECT_EQ(help.status, 0) << help.err;
        EXPECT_NE(help.out.find("usage: qlnet " + command), std::string::npos) << help.out;
        // The second search starts at the position found here, so the command name in the usage
        // line does not pass for the example. Without an example the position is npos, and the
        // second search then fails too instead of throwing.
        const auto example = help.out.find("Example:\n  $ ");
        EXPECT_NE(example, std::string::npos) << help.out;
        EXPECT_NE(help.out.find("qlnet " + command, example), std::string::npos) << help.out;
        if (command == "help") continue;
        const auto dashed = runQlnet({command, "--help"});
        EXPECT_EQ(dashed.status, 0);
        EXPECT_EQ(dashed.out, help.out);
    }
    const auto run = runQlnet({"run", "--help"});
    for (const char* part : {"new TYPE", "call TARGET METHOD", "get TARGET MEMBER", "set TARGET MEMBER VALUE",
                             "NAME = ", "close $NAME", "a quoted word is always text", "line N:"})
        EXPECT_NE(run.out.find(part), std::string::npos) << part << " is not described in\n" << run.out;
}

// An example that shows its output prints exactly that: the help cannot drift from what qlnet does.
TEST(QlnetCommandLine, ExamplesPrintWhatTheHelpShows) {
    // Counts the examples compared to the end; the 6 expected after the loop must change with the
    // list of commands.
    int checked = 0;
    for (const auto& command : {"version", "convert", "new", "call", "get", "find"}) {
        SCOPED_TRACE(command);
        const std::string help = runQlnet({"help", command}).out;
        std::istringstream lines(help.substr(help.find("Example:\n") + 9));
        std::string line, expected;
        std::getline(lines, line);
        ASSERT_EQ(line.rfind("  $ qlnet ", 0), 0u) << line;
        std::vector<std::string> words;
        // Words are split on white space alone, without shell quoting, so the examples of these
        // commands must hold no quoted word with a space in it. A line "  $ qlnet convert int32 5"
        // gives convert, int32 and 5; the 10 characters dropped are the prefix asserted above.
        std::istringstream split(line.substr(10));
        for (std::string word; split >> word;)
            words.push_back(word);
        // Lines indented by two spaces are the shown output, and the first line without the
        // indent, a blank one included, ends it. Each loses its indent and gets a newline, so the
        // real output must end with a newline as well.
        while (std::getline(lines, line) && line.rfind("  ", 0) == 0)
            expected += line.substr(2) + "\n";
        ASSERT_FALSE(expected.empty());
        const auto run = runQlnet(words);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        ++checked;
    }
    EXPECT_EQ(checked, 6);
}

TEST(QlnetCommandLine, VersionNamesQlnetTheLibraryAndTheRuntime) {
    const auto run = runQlnet({"--version"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The version command prints the bare runtime version and a newline; the newline is cut off
    // below so that the version can be found inside a longer line.
    const std::string runtime = runQlnet({"version"}).out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("^qlnet [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\nlibquorlan110 [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+  /.*"
                                                      "libquorlan110\\.so[.0-9]*\n")))
        << run.out;
    EXPECT_NE(run.out.find("\n.NET runtime " + runtime.substr(0, runtime.size() - 1) + "  Mono "),
              std::string::npos)
        << run.out;
}

TEST(QlnetCommandLine, UsageErrorsSayWhatIsWrongAndExit2) {
    struct Case {
        std::vector<std::string> arguments;
        std::string said;
    };
    const Case cases[] = {
        {{"versoin"}, "qlnet: 'versoin' is not a qlnet command; did you mean version?"},
        {{"--frob"}, "qlnet: unknown option --frob"},
        {{"call", "--jsn", "System.Math", "Max", "1", "2"},
         "qlnet call: unknown option --jsn; did you mean --json?\nusage: qlnet call [OPTIONS] TARGET METHOD"},
        {{"call", "System.Math"}, "qlnet call: METHOD is required"},
        {{"gac", "extra"}, "qlnet gac: too many arguments: 'extra'"},
        {{"watch", "System.Object", "E", "--count", "abc"},
         "qlnet watch: --count: 'abc' is not a positive number"},
        {{"convert", "int32"}, "qlnet convert: value is required"},
        {{"help", "nwe"}, "qlnet help: there is no command 'nwe'; did you mean new?"},
    };
    // The cases share one contract: code 2, nothing on standard output, the message, and a pointer
    // to the help, which is matched only up to its first words.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const auto run = runQlnet(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Run 'qlnet help"), std::string::npos) << run.err;
    }
    // Words the parser takes but the command cannot: said by the command, with the same code.
    const auto broken = runQlnet({"call", "System.String", "Concat", "a\xff"});
    EXPECT_EQ(broken.status, 2);
    // The byte 0xff cannot occur in UTF-8. Argument 1 is the first word after METHOD, and the
    // message quotes the text before the bad byte.
    EXPECT_NE(broken.err.find("qlnet: argument 1 is not UTF-8 text: byte 0xff after 'a'"), std::string::npos)
        << broken.err;
}

TEST(QlnetCommandLine, AClosedOutputEndsTheCommandQuietlyWith0) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"help"}, {"classes", "mscorlib"}, {"members", "mscorlib", "System.String"}, {"run", "-"}}) {
        SCOPED_TRACE(arguments.front());
        std::string script;
        // The script is there for run -, which reads it from standard input: 2000 calls leave it
        // results to write when nobody reads them.
        for (int i = 0; i < 2000; ++i)
            script += "call System.Math Max 1 " + std::to_string(i) + "\n";
        const auto run = runQlnetIntoClosedPipe(arguments, script);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
}

} // namespace
