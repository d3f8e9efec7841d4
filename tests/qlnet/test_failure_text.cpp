// Failures in words: what was not found and where it is, the nearest names to a misspelt one, the .NET
// exception at the root of a chain first, the host markup rendered for a terminal, and --json failures.
#include "QlnetProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qltest::runQlnet;

// One failing command line and what it must say. The lines are fragments: each is searched for on
// its own, so their order in the output is not checked.
struct Said {
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> lines; // each must appear on standard error
};

// A failure leaves standard output empty, whatever its code. The checks are EXPECTs, so one run
// reports every missing fragment, and the trace names the command line it belongs to.
void expectSaid(const Said& c) {
    std::string line;
    for (const auto& a : c.arguments)
        line += a + " ";
    SCOPED_TRACE(line);
    auto run = runQlnet(c.arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    for (const auto& text : c.lines)
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
}

TEST(QlnetFailureText, WhatWasNotFoundAndWhereItIs) {
    // Some messages are cut into two fragments around text the test does not pin, such as what
    // stands between "none of the" and "assemblies of the cache". A fragment that ends in a
    // newline also proves that nothing follows it on that line.
    const Said cases[] = {
        {{"new", "System.Uri, mscorlib", "x"},
         1,
         {"qlnet: System.Uri is not in mscorlib; it is in System: `qlnet new \"System.Uri, System\" …`\n",
          "finding System.Uri: DNGetClassInfo answered 4: the type is not in the named assembly\n"}},
        {{"members", "mscorlib", "System.Uri"},
         1,
         {"qlnet: System.Uri is not in mscorlib; it is in System: `qlnet members System System.Uri …`\n",
          "DNListMethodsInClass answered 6: listing the constructors or methods of a class failed"}},
        {{"members", "mscorlib", "System.Urx"},
         1,
         {"qlnet: there is no class System.Urx in mscorlib; did you mean \"System.Uri, System\""}},
        {{"members", "Systm", "System.Uri"},
         1,
         {"qlnet: there is no assembly Systm: no file of that name, and none of the ",
          " assemblies of the cache nor a loaded one is called so; did you mean System?\n"}},
        {{"refs", "Systm.Xml"},
         1,
         {"there is no assembly Systm.Xml", "did you mean System.Xml?",
          "listing the references of Systm.Xml: DNGetReferencedAssemblies answered 1589: the assembly file "
          "is "
          "missing or cannot be loaded"}},
        {{"classes", "/nonexistent/Thing.dll"},
         1,
         {"qlnet: there is no assembly file /nonexistent/Thing.dll\n"}},
        {{"new", "System.Text.StringBuildr"},
         1,
         {"qlnet: there is no class System.Text.StringBuildr in mscorlib, nor in ",
          "assemblies of the cache; did you mean System.Text.StringBuilder"}},
        // A class written without its namespace is found by its name alone.
        {{"new", "StringBuilder"}, 1, {"did you mean \"System.Text.StringBuilder, mscorlib\"?"}},
        {{"members", "System.Xml"},
         1,
         {"qlnet: System.Xml is an assembly, not a class: name one of its classes, `qlnet classes "
          "System.Xml` "
          "lists them"}},
    };
    for (const auto& c : cases)
        expectSaid(c);
}

// A listing entry answers only its code; what the runtime raised is in the library's trace.
TEST(QlnetFailureText, AFixedCodeWithoutTextIsExplainedByTheTrace) {
    // Needy.Holder has a field Made whose type cannot be loaded because the assembly Gone cannot
    // be found. The listing itself answers just 6, so both names in the message have to come from
    // the trace.
    auto run = runQlnet({"members", std::string(QL_QLNET_FIXTURE_DIR) + "/Needy.dll", "Needy.Holder"});
    EXPECT_EQ(run.status, 1);
    // A result of 0 from rfind with position 0 means that the text starts with the exception; the
    // listing step and its code follow on an indented line.
    EXPECT_EQ(
        run.err.rfind("qlnet: System.TypeLoadException: Could not load type of field 'Needy.Holder:Made'", 0),
        0u)
        << run.err;
    EXPECT_NE(run.err.find("Could not load file or assembly 'Gone, "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\n    listing the methods of Needy.Holder: DNListMethodsInClass answered 6: "),
              std::string::npos)
        << run.err;
}

TEST(QlnetFailureText, MisspeltMembersGetTheNearestNames) {
    // Maxx is close enough to Max for a suggestion. For Frobnicate the expected text has its
    // newline right after the name, so the case fails if any suggestion is added.
    const Said cases[] = {
        {{"call", "System.Math", "Maxx", "1", "2"},
         1,
         {"there is no static method System.Math.Maxx; did you mean Max?"}},
        {{"get", "System.Int32", "MaxValu"},
         1,
         {"System.Int32 has no static property or field MaxValu; did you mean MaxValue?"}},
        {{"watch", "System.Timers.Timer, System", "Elapsd", "--timeout", "1"},
         1,
         {"qlnet: System.Timers.Timer has no event Elapsd; did you mean Elapsed? Its events: Elapsed, "
          "Disposed\n"}},
        // The name is there, of the other kind.
        {{"call", "System.String", "Trim"},
         1,
         {"there is no static method System.String.Trim; Trim is an instance method: call it on an object"}},
        {{"get", "System.String", "Length"},
         1,
         {"System.String has no static property or field Length; Length belongs to each object"}},
        // Nothing near: no guess.
        {{"call", "System.Math", "Frobnicate"}, 1, {"there is no static method System.Math.Frobnicate\n"}},
    };
    for (const auto& c : cases)
        expectSaid(c);
}

TEST(QlnetFailureText, RootCauseFirstWithReflectionWrappersFolded) {
    auto run = runQlnet({"call", "System.Int32", "Parse", "oops"});
    EXPECT_EQ(run.status, 1);
    // The whole text is compared: first the root exception, then the step with the entry point and
    // its code, then the host's own text with its markup removed.
    EXPECT_EQ(run.err,
              "qlnet: System.FormatException: Input string was not in a correct format.\n"
              "    Error calling static method System.Int32.Parse (DNInvokeMethod answered 1172: a .NET "
              "exception occurred)\n"
              "    System.FormatException\n");

    // A chain with a cause of its own keeps it, root first; the markup never shows as tags.
    run = runQlnet({"new", "System.IO.StreamReader", "/nonexistent-file-of-qlnet"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err.rfind(
            "qlnet: System.IO.FileNotFoundException: Could not find file \"/nonexistent-file-of-qlnet\"\n",
            0),
        0u)
        << run.err;
    // The reflection wrapper says only that the called code threw, so its name must not appear
    // here; the JSON form below does keep it.
    EXPECT_EQ(run.err.find("TargetInvocationException"), std::string::npos) << run.err;
    // No "<" may appear anywhere in the output, so the command used here must be one whose message
    // has none of its own.
    EXPECT_EQ(run.err.find("<"), std::string::npos) << run.err;

    // A multi-line message lines up under the first line.
    run = runQlnet({"run", "-"}, "sb = new System.Text.StringBuilder\ncall $sb Remove 5 1\n");
    // The builder is new and empty, so removing 1 character at index 5 is out of range. The
    // failing call is the second line of the script, and the parameter name, on a line of its own
    // in the message, is indented by four spaces.
    EXPECT_NE(run.err.find(
                  "qlnet: line 2: System.ArgumentOutOfRangeException: Index was out of range. Must "
                  "be non-negative and less than the size of the collection.\n    Parameter name: length\n"),
              std::string::npos)
        << run.err;
}

TEST(QlnetFailureText, VerboseAddsTheStacksFromTheLibrarysTrace) {
    // The option must work both before and after the command name.
    for (const auto& arguments :
         {std::vector<std::string>{"call", "System.Int32", "Parse", "oops", "--verbose"},
          std::vector<std::string>{"--verbose", "call", "System.Int32", "Parse", "oops"}}) {
        auto run = runQlnet(arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("    stack of System.FormatException:\n        at "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("at System.Int32.Parse (System.String s)"), std::string::npos) << run.err;
        // Root first: the wrapper's stack comes after the cause's.
        EXPECT_LT(run.err.find("stack of System.FormatException"),
                  run.err.find("stack of System.Reflection.TargetInvocationException"));
    }
    auto quiet = runQlnet({"call", "System.Int32", "Parse", "oops"});
    EXPECT_EQ(quiet.err.find("stack of"), std::string::npos) << quiet.err;
}

TEST(QlnetFailureText, JsonFailuresKeepTheChainAndTheRawText) {
    auto run = runQlnet({"call", "System.Int32", "Parse", "oops", "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    auto document = nlohmann::json::parse(run.err);
    // The error goes to standard error as a document with this single key.
    ASSERT_EQ(document.size(), 1u);
    nlohmann::json error = document["error"];
    EXPECT_EQ(error["code"], 1172);
    // The message names the root cause, as the text form does, while the exception object starts
    // at the outer wrapper and reaches the cause through inner. A null inner ends the chain.
    EXPECT_EQ(error["message"], "System.FormatException: Input string was not in a correct format.");
    EXPECT_EQ(error["exception"]["type"], "System.Reflection.TargetInvocationException");
    EXPECT_EQ(error["exception"]["inner"]["type"], "System.FormatException");
    EXPECT_EQ(error["exception"]["inner"]["message"], "Input string was not in a correct format.");
    EXPECT_TRUE(error["exception"]["inner"]["inner"].is_null());
    // This is the library's text untouched: the wrapper, the tab before the inner exception and
    // the tags are still there.
    EXPECT_EQ(error["text"],
              "Error calling static method System.Int32.Parse, (System.Reflection."
              "TargetInvocationException: Exception has been thrown by the target of an invocation."
              "\n\tInner Exception: System.FormatException: Input string was not in a correct "
              "format.) <append><b>System.FormatException</b>");

    // Not a .NET exception: no chain; a fixed-code entry's text is empty; qlnet's own failures have no code.
    run = runQlnet({"members", "Systm", "System.Uri", "--json"});
    // The lookup with at throws when there is no error key, where the index operator would give a
    // null that the null checks below accept.
    error = nlohmann::json::parse(run.err).at("error");
    EXPECT_EQ(error["code"], 6);
    EXPECT_TRUE(error["exception"].is_null());
    EXPECT_EQ(error["text"], "");
    EXPECT_NE(error["message"].get<std::string>().find("there is no assembly Systm"), std::string::npos);

    run = runQlnet({"call", "System.Math", "Maxx", "--json"});
    error = nlohmann::json::parse(run.err).at("error");
    // Null differs from the empty text above: there a library entry answered 6 without text, here
    // qlnet itself found no such method and has no answer to report.
    EXPECT_TRUE(error["code"].is_null());
    EXPECT_TRUE(error["text"].is_null());
    EXPECT_EQ(error["message"], "there is no static method System.Math.Maxx; did you mean Max?");
}

// Runs qlnet with a terminal as standard error (and output), as a person at a terminal would.
std::string onTerminal(const std::vector<std::string>& arguments, bool noColor) {
    // The pointers borrow from the arguments, which outlive the call. The cast is needed because
    // execv takes pointers to non-const characters, and the null added last ends the list.
    std::vector<char*> argv{const_cast<char*>(QL_QLNET)};
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error; the parent keeps
    // the other end in terminal.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
        // The variable is changed in the child alone, so the test process keeps its environment.
        // It is removed when colour is wanted because an inherited NO_COLOR would turn the bold
        // off.
        if (noColor)
            ::setenv("NO_COLOR", "1", 1);
        else
            ::unsetenv("NO_COLOR");
        ::execv(QL_QLNET, argv.data());
        ::_exit(127);
    }
    std::string seen;
    char buffer[4096];
    // The 30 seconds limit each wait for more output, not the whole run.
    for (pollfd p{terminal, POLLIN, 0}; ::poll(&p, 1, 30000) > 0;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        // On Linux a read here fails with EIO once the child has closed its side, so a negative
        // result is the usual end of the output.
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    // The wait reaps the child; its status is not used. Closing the terminal first hangs up on a
    // child that is still running.
    int status = 0;
    ::waitpid(child, &status, 0);
    // The terminal turns each newline into a carriage return and a newline, so callers should
    // search for text within one line.
    return seen;
}

TEST(QlnetFailureText, MarkupIsBoldOnlyOnATerminalWithoutNoColor) {
    const std::vector<std::string> parse{"call", "System.Int32", "Parse", "oops"};
    // The sequence with 1m starts bold and the one with 0m ends it; the four spaces of indent stay
    // outside.
    EXPECT_NE(onTerminal(parse, false).find("    \033[1mSystem.FormatException\033[0m"), std::string::npos);
    const std::string plain = onTerminal(parse, true);
    EXPECT_NE(plain.find("    System.FormatException"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("\033["), std::string::npos) << plain;
    // Not a terminal: plain too (runQlnet writes to a file).
    EXPECT_EQ(runQlnet(parse).err.find("\033["), std::string::npos);
}

} // namespace
