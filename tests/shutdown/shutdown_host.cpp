// A host that ends its process with System.Environment.Exit(7), called through DNInvokeMethod, while its
// other threads are where the case named on the command line puts them. A ProcessExit handler of the fixture
// writes a line first. Every wait here is a host wait that a signal does not end (a condition variable), as
// a host's own waits are. Status 7 is the only right ending; anything the host sees go wrong first is
// status 2.
#include "HostText.h"
#include "qlrt.h"
#include "quorlan110.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr std::int32_t kExitCode = 7;
enum : std::int32_t { kStatic = 1 };

QLAppDomainSetup g_table{};
QLAssembly g_corlib{const_cast<char16_t*>(u"mscorlib"), nullptr};
QLAssembly g_fixture{const_cast<char16_t*>(u"ShutdownFixture"),
                     const_cast<char16_t*>(u"" QL_SHUTDOWN_FIXTURE)};

[[noreturn]] void fail(const std::string& what) {
    std::printf("host failed: %s\n", what.c_str());
    std::fflush(stdout);
    std::_Exit(2);
}

void startRuntime() {
    QLServer* server = DllEnsureInit() == 0 ? QLCreateServer(nullptr, nullptr) : nullptr;
    if (!server || QLInitializeServer(server, 1, &g_table, nullptr) != 0)
        fail("the default domain's server did not initialise");
}

QLAppDomainSetup secondDomain() {
    QLAppDomainSetup table{};
    QLServer* server = QLCreateServer(u"second", nullptr);
    if (!server || QLInitializeServer(server, 2, &table, nullptr) != 0)
        fail("the second domain's server did not initialise");
    return table;
}

std::int32_t intHandle(std::int32_t value) {
    IqlTypeDescriptor* td = QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL);
    LStrHandle error = nullptr;
    std::int32_t id = 0;
    const std::int32_t code = g_table.DNConvertToDNType(&value, td, nullptr, nullptr, &id, &error);
    QLRTTypeRelease(td);
    if (code != 0)
        fail("DNConvertToDNType answered " + std::to_string(code) + ": " + qltest::takeText(error));
    return id;
}

// A static method of no result with at most one Int32 argument.
void callStatic(QLAssembly* assembly, const char16_t* type, const char16_t* method,
                std::int32_t argumentId = 0, const QLAppDomainSetup& table = g_table) {
    QLAssembly* assemblies[] = {&g_corlib, &g_corlib};
    const char16_t* types[] = {u"System.Void", u"System.Int32"};
    std::int32_t flags[] = {0, 0};
    std::int32_t ids[] = {0, argumentId};
    LStrHandle error = nullptr;
    const std::int32_t code = table.DNInvokeMethod(kStatic, assembly, type, 0, method, argumentId ? 2 : 1,
                                                   assemblies, types, flags, ids, &error);
    if (code != 0) fail("DNInvokeMethod answered " + std::to_string(code) + ": " + qltest::takeText(error));
}

// Any entry call: the calling thread is attached from then on.
void callIn() {
    callStatic(&g_corlib, u"System.Threading.Thread", u"MemoryBarrier");
}

void exitProcess() {
    callStatic(&g_corlib, u"System.Environment", u"Exit", intHandle(kExitCode));
    fail("Environment.Exit returned");
}

// Blocks in host code for good; `entered` is set first.
[[noreturn]] void blockInHost(std::atomic<int>& entered) {
    std::mutex lock;
    std::condition_variable never;
    std::unique_lock guard(lock);
    ++entered;
    for (;;)
        never.wait(guard);
}

void waitFor(const std::atomic<int>& count, int wanted) {
    while (count.load() < wanted)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The thread has left the library by now; a moment more puts it inside its wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// A second host thread called in once and now blocks in host code.
void hostThreadBlocked() {
    std::atomic<int> blocked{0};
    std::thread([&] {
        callIn();
        blockInHost(blocked);
    }).detach();
    waitFor(blocked, 1);
    exitProcess();
}

// The thread that started the runtime blocks in host code; another thread exits.
void startUpThreadBlocked() {
    std::atomic<int> blocked{0};
    std::thread([&] {
        waitFor(blocked, 1);
        exitProcess();
    }).detach();
    blockInHost(blocked);
}

// A second thread called in and ended.
void hostThreadEnded() {
    std::thread(callIn).join();
    exitProcess();
}

// A second thread waits in managed code (Thread.Sleep(Infinite), called in).
void threadInManagedWait() {
    std::atomic<int> sleeping{0};
    std::thread([&] {
        const std::int32_t infinite = intHandle(-1);
        ++sleeping;
        callStatic(&g_corlib, u"System.Threading.Thread", u"Sleep", infinite);
        fail("Thread.Sleep(Infinite) returned");
    }).detach();
    waitFor(sleeping, 1);
    exitProcess();
}

// Two threads exit at once while a third blocks in host code.
void twoExitsAtOnce() {
    std::atomic<int> ready{0};
    std::thread([&] {
        callIn();
        blockInHost(ready);
    }).detach();
    for (int i = 0; i < 2; ++i)
        std::thread([&] {
            callIn();
            ++ready;
            waitFor(ready, 3);
            exitProcess();
        }).detach();
    std::atomic<int> never{0};
    blockInHost(never);
}

// The process ends as at the end of main: the host's static destructors run, and may still call in.
struct CallAtExit {
    ~CallAtExit() {
        callIn();
        std::printf("entry call at exit: ok\n");
        std::fflush(stdout);
    }
};
// Made before the library's statics, so ended after them.
__attribute__((init_priority(101))) CallAtExit g_callAtExit;

} // namespace

int main(int argc, char** argv) {
    const std::map<std::string, std::function<void()>> cases{
        {"host-thread-blocked", hostThreadBlocked}, {"start-up-thread-blocked", startUpThreadBlocked},
        {"host-thread-ended", hostThreadEnded},     {"thread-in-managed-wait", threadInManagedWait},
        {"two-exits-at-once", twoExitsAtOnce},
    };
    auto found = argc == 2 ? cases.find(argv[1]) : cases.end();
    if (found == cases.end()) fail("usage: ql_shutdown_host <case>");
    startRuntime();
    callStatic(&g_fixture, u"Shutdown.Watch", u"ProcessExit");
    callStatic(&g_fixture, u"Shutdown.Watch", u"ProcessExit", 0, secondDomain());
    found->second();
    return 2;
}
