// System.Environment.Exit(7) asked through DNInvokeMethod ends the process with 7, whatever the host's
// other threads are doing: after the ProcessExit handlers of every domain, and with the host's static
// destructors still able to call in. Each case runs as a program of its own (shutdown_host.cpp); one that
// hangs is killed after 20 s.
#include <array>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

struct Ending {
    int status = -1;
    std::string output;
    std::chrono::milliseconds took{};
};

Ending run(const std::string& name) {
    const std::string command = "timeout -s KILL 20 " QL_SHUTDOWN_HOST " " + name + " 2>&1";
    const auto start = std::chrono::steady_clock::now();
    Ending ending;
    FILE* child = popen(command.c_str(), "r");
    if (!child) return ending;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), child))
        ending.output.append(buffer.data(), n);
    ending.status = pclose(child);
    ending.took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return ending;
}

TEST(Shutdown, EnvironmentExitEndsTheProcessWithItsCodeWhereverTheOtherThreadsAre) {
    constexpr const char* kCases[] = {
        "host-thread-blocked",     // a host thread called in once and blocks in host code
        "start-up-thread-blocked", // the thread that started the runtime blocks in host code
        "host-thread-ended",       // a host thread called in and ended
        "thread-in-managed-wait",  // a host thread sleeps in Thread.Sleep(Infinite)
        "two-exits-at-once",       // two threads exit together, a third blocks in host code
    };
    for (const char* name : kCases) {
        SCOPED_TRACE(name);
        const Ending ending = run(name);
        if (!WIFEXITED(ending.status)) {
            ADD_FAILURE() << "ended by a signal:\n" << ending.output;
            continue;
        }
        EXPECT_NE(WEXITSTATUS(ending.status), 137) << "hung: killed after " << ending.took.count() << " ms\n"
                                                   << ending.output;
        EXPECT_EQ(WEXITSTATUS(ending.status), 7) << ending.output;
        for (const char* line : {"ProcessExit ran in quorlan110 with exit code 7\n",
                                 "ProcessExit ran in second with exit code 7\n", "entry call at exit: ok\n"})
            EXPECT_NE(ending.output.find(line), std::string::npos) << line << "missing:\n" << ending.output;
    }
}

} // namespace
