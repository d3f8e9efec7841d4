// qlnet shell through a pseudo-terminal: completion of commands, $names, namespaces, types and members; a
// failing or malformed line prints why and the shell goes on; Ctrl-C drops the line being typed; the history
// is kept from one run to the next; exit and Ctrl-D end it with 0. Read from a pipe, it runs the lines alike.
#include "QlnetProcess.h"
#include "ShellSession.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qltest::ShellSession;

// State and cache directories of the test's own, so that no history or class index comes in from outside or
// goes out.
class QlnetShell : public ::testing::Test {
  protected:
    void SetUp() override {
        m_state = std::filesystem::path(::testing::TempDir()) /
                  ("qlnet-shell-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_state);
        std::filesystem::create_directories(m_state);
    }
    void TearDown() override { std::filesystem::remove_all(m_state); }

    std::vector<std::string> environment() const {
        return {"XDG_STATE_HOME=" + m_state.string(), "XDG_CACHE_HOME=" + (m_state / "cache").string(),
                "TERM=xterm", "LC_ALL=C"};
    }
    std::filesystem::path historyFile() const { return m_state / "qlnet" / "history"; }

    std::filesystem::path m_state;
};

constexpr const char* kPrompt = "qlnet> ";

TEST_F(QlnetShell, TabCompletesNamespacesTypesMembersAndNames) {
    ShellSession shell(environment());
    ASSERT_TRUE(shell.waitFor(kPrompt)) << shell.screen();
    // A namespace goes on at its dot; the class is then completed and the line runs as typed.
    shell.type("sb = new System.Tex\t");
    ASSERT_TRUE(shell.waitFor("t.")) << shell.screen();
    shell.type("StringB\t\r");
    EXPECT_TRUE(shell.waitFor("sb = System.Text.StringBuilder: ")) << shell.screen();
    ASSERT_TRUE(shell.waitFor(kPrompt));
    // A held name, then an instance method of its class.
    shell.type("call $s\tIns\t0 abc\r");
    EXPECT_TRUE(shell.waitFor("System.Text.StringBuilder: abc")) << shell.screen();
    ASSERT_TRUE(shell.waitFor(kPrompt));
    // A class outside mscorlib is written with its assembly, quoted; its static members follow.
    shell.type("call System.Xml.XmlConv\tToBool\ttrue\r");
    EXPECT_TRUE(shell.waitFor("System.Boolean: True")) << shell.screen();
    ASSERT_TRUE(shell.waitFor(kPrompt));
    // A command at the start of a line; a property for get.
    shell.type("ge\t$sb Len\t\r");
    EXPECT_TRUE(shell.waitFor("System.Int32: 3")) << shell.screen();
    ASSERT_TRUE(shell.waitFor(kPrompt));
    // Where several go on, Tab lists them.
    shell.type("call $sb Append\t");
    EXPECT_TRUE(shell.waitFor("AppendFormat")) << shell.screen();
    EXPECT_TRUE(shell.waitFor("AppendLine")) << shell.screen();
    ASSERT_TRUE(shell.waitFor(kPrompt));
    shell.type("\x15"
               "exit\r");
    EXPECT_EQ(shell.finish(), 0);
}

TEST_F(QlnetShell, AFailingLineSaysWhyAndTheShellGoesOn) {
    ShellSession shell(environment());
    ASSERT_TRUE(shell.waitFor(kPrompt));
    struct Case {
        std::string line, says;
    };
    const Case cases[] = {
        {"call System.Int32 Parse oops", "FormatException"},
        {"call System.Int32 Parse \"12", "the quote \" is not closed"},
        {"call $nothing ToString", "$nothing is not defined"},
        {"x = get System.Int32 MaxValue", "x = System.Int32: 2147483647"},
        {"x = get System.Int32 MinValue", "$x already holds an object; close $x first"},
        {"call $y ToString", "$y is not defined; did you mean $x?"},
        {"cal System.Math Max 1 2", "unknown command 'cal' (did you mean call?)"},
        {"call System.String Concat a\xff"
         "b",
         "the line is not UTF-8 text (byte 0xFF); nothing was run"},
        {"call System.String Concat " + std::string(100000, 'w') + " !", "System.String: www"},
        {"close $x", "close $x"}, // prints nothing
        {"call $x ToString", "$x is not defined"},
    };
    for (const auto& c : cases) {
        shell.type(c.line + "\r");
        EXPECT_TRUE(shell.waitFor(c.says)) << c.line.substr(0, 60) << "\n" << shell.screen().substr(0, 2000);
        EXPECT_TRUE(shell.waitFor(kPrompt)) << "no prompt after " << c.line.substr(0, 60);
    }
    shell.type("get System.Int32 MaxValue\r");
    EXPECT_TRUE(shell.waitFor("System.Int32: 2147483647"));
    ASSERT_TRUE(shell.waitFor(kPrompt));
    shell.type("\x04"); // Ctrl-D on an empty line
    EXPECT_EQ(shell.finish(), 0);
}

TEST_F(QlnetShell, CtrlCDropsTheLineBeingTyped) {
    ShellSession shell(environment());
    ASSERT_TRUE(shell.waitFor(kPrompt));
    shell.type("call System.Int32 Parse nonsense");
    ASSERT_TRUE(shell.waitFor("nonsense"));
    shell.type("\x03");
    ASSERT_TRUE(shell.waitFor(kPrompt));
    shell.type("get System.Int32 MinValue\r");
    EXPECT_TRUE(shell.waitFor("System.Int32: -2147483648")) << shell.screen();
    ASSERT_TRUE(shell.waitFor(kPrompt));
    shell.type("exit\r");
    EXPECT_EQ(shell.finish(), 0);
    EXPECT_EQ(shell.screen().find("FormatException"), std::string::npos) << shell.screen();
}

TEST_F(QlnetShell, HistoryIsKeptFromOneRunToTheNext) {
    {
        ShellSession first(environment());
        ASSERT_TRUE(first.waitFor(kPrompt));
        first.type("get System.Int32 MinValue\r");
        ASSERT_TRUE(first.waitFor("System.Int32: -2147483648"));
        ASSERT_TRUE(first.waitFor(kPrompt));
        first.type("\x04");
        ASSERT_EQ(first.finish(), 0);
    }
    struct stat info {};
    ASSERT_EQ(::stat(historyFile().c_str(), &info), 0) << historyFile();
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the history is its owner's alone";
    ShellSession second(environment());
    ASSERT_TRUE(second.waitFor(kPrompt));
    second.type("\x1b[A\r"); // Up: the line from the run before
    EXPECT_TRUE(second.waitFor("System.Int32: -2147483648")) << second.screen();
    ASSERT_TRUE(second.waitFor(kPrompt));
    second.type("exit\r");
    EXPECT_EQ(second.finish(), 0);
}

TEST(QlnetShellInput, LinesFromAPipeRunPastFailures) {
    auto run = qltest::runQlnet({"shell"}, "x = get System.Int32 MaxValue\n"
                                           "call System.Int32 Parse oops\n"
                                           "call $x ToString\n"
                                           "exit\n"
                                           "get System.Int32 MinValue\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "x = System.Int32: 2147483647\nSystem.String: 2147483647\n");
    EXPECT_NE(run.err.find("qlnet: line 2: "), std::string::npos) << run.err;
}

} // namespace
