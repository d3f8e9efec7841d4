// A host that closes its .NET objects from a static destructor while the process exits: after main has
// returned, after this thread's thread_local objects and after every static made later than the host's own
// (the library's among them). It prints what the calls answered and exits with 0 only when every one was
// right.
#include "ExitCalls.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

QLAppDomainSetup g_table{};

struct ExitCleanup {
    ~ExitCleanup() {
        using namespace qltest::exits;
        std::string outcome = objectRoundTrip(g_table);
        if (outcome.empty()) outcome = failureWithoutMessage(g_table);
        std::printf("calls at exit: %s\n", outcome.empty() ? "ok" : outcome.c_str());
        std::fflush(stdout);
        if (!outcome.empty()) std::_Exit(1);
    }
};
// Made before any other static, so ended after all of them.
__attribute__((init_priority(101))) ExitCleanup g_cleanup;

} // namespace

int main() {
    QLServer* server = DllEnsureInit() == 0 ? QLCreateServer(nullptr, nullptr) : nullptr;
    if (!server || QLInitializeServer(server, 1, &g_table, nullptr) != 0) {
        std::printf("the default domain's server did not initialise\n");
        return 1;
    }
    // The same calls once while all is well: whatever the library keeps for them exists at exit.
    using namespace qltest::exits;
    std::string outcome = objectRoundTrip(g_table);
    if (outcome.empty()) outcome = failureWithoutMessage(g_table);
    std::printf("calls in main: %s\n", outcome.empty() ? "ok" : outcome.c_str());
    return outcome.empty() ? 0 : 1;
}
