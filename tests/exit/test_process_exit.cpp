// A host whose static destructor calls in while the process exits (exit_host.cpp), run as a program of its
// own: its calls at exit answer as they did in main, and the process ends with 0.
#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

TEST(ProcessExit, EntriesCalledFromAHostStaticDestructorAnswerAsAnyOther) {
    // A process whose heap was corrupted may hang in the runtime's crash report: bounded.
    FILE* child = popen("timeout -s KILL 120 " QL_EXIT_HOST " 2>&1", "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), child))
        output.append(buffer.data(), n);
    const int status = pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal:\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("calls in main: ok\n"), std::string::npos) << output;
    EXPECT_NE(output.find("calls at exit: ok\n"), std::string::npos) << output;
}

} // namespace
