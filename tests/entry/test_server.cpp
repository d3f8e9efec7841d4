// The domain server: Initialize, the entry table, domains and threads.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "entry/CrossDomainServer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mono/metadata/mono-gc.h>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Offsets of the entry slots with 4-byte pointers, in slot order; the two unused slots are 180 and 184.
constexpr int kSlotOffsets32[] = {44,  48,  52,  56,  60,  64,  68,  72,  76,  80,  84,  88,
                                  92,  96,  100, 104, 108, 112, 116, 120, 124, 128, 132, 136,
                                  140, 144, 148, 152, 156, 160, 164, 168, 172, 176, 188};

// Reads the entry part of the record as an array of pointers, starting at DNGetCLRVersion.
// offsetof is used, not 44, so that it holds for 8-byte pointers too.
void* const* slots(const QLAppDomainSetup& setup) {
    return reinterpret_cast<void* const*>(reinterpret_cast<const char*>(&setup) +
                                          offsetof(QLAppDomainSetup, DNGetCLRVersion));
}

// The text is copied out before the buffer is freed. A failure comes back as a word that is no
// version number, so callers only need to compare strings.
std::string versionOf(const QLAppDomainSetup& table) {
    char16_t* version = nullptr;
    if (table.DNGetCLRVersion(&version) != 0) return "failed";
    std::string text = qltest::u8(version);
    table.DNFreeCLRVersion(&version);
    return version ? "not freed" : text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Routes the current domain's trace to a file.
void traceTo(const std::string& path) {
    static const ql::mono::Method kListeners{"System", "System.Diagnostics", "Trace", "get_Listeners()"};
    static const ql::mono::Method kAdd{"System", "System.Diagnostics", "TraceListenerCollection", "Add"};
    MonoClass* klass = ql::mono::frameworkClass("System", "System.Diagnostics", "TextWriterTraceListener");
    // The object is allocated in the current domain and the listener list belongs to that domain,
    // so the caller has to be inside the domain it wants to trace.
    MonoObject* listener = mono_object_new(mono_domain_get(), klass);
    void* args[] = {ql::mono::str(qltest::u16(path))};
    ql::mono::invoke(ql::mono::findMethod(klass, ".ctor(string)"), listener, args);
    kAdd.call(kListeners.call(nullptr), listener);
}

TEST(Server, VersionIsFourDottedNumbersAndFreesToNull) {
    const auto& table = qltest::defaultTable();
    qltest::LeakCheck leaks;
    char16_t* version = nullptr;
    ASSERT_EQ(table.DNGetCLRVersion(&version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(std::regex_match(qltest::u8(version), std::regex(R"(\d+\.\d+\.\d+\.\d+)")))
        << qltest::u8(version);
    EXPECT_EQ(table.DNFreeCLRVersion(&version), 0);
    EXPECT_EQ(version, nullptr);
    EXPECT_EQ(table.DNFreeCLRVersion(&version), 0);
    EXPECT_EQ(table.DNGetCLRVersion(nullptr), 1);
    leaks.expectNoLeaks();
}

TEST(Server, InitializeFillsEverySlotAndLeavesTheHostBytesAlone) {
    QLServer* server = QLCreateServer(u"slots", nullptr);
    ASSERT_NE(server, nullptr);
    QLAppDomainSetup setup;
    // Filled with a pattern so that a byte nobody wrote can be told from a null or a real pointer.
    // The two unused slots are cleared, as they are checked for null afterwards.
    std::memset(&setup, 0xA5, sizeof setup);
    setup.unused180 = setup.unused184 = nullptr;
    ASSERT_EQ(QLInitializeServer(server, 7, &setup, nullptr), 0);
    for (int i = 0; i < 44; ++i)
        ASSERT_EQ(setup.hostReserved[i], 0xA5) << "byte " << i;
    EXPECT_EQ(setup.unused180, nullptr);
    EXPECT_EQ(setup.unused184, nullptr);
    int slot = 0;
    for (int offset : kSlotOffsets32) {
        // The offset in the 4-byte layout becomes a slot index that does not depend on the pointer
        // size: 44 gives 0 and 188 gives 36.
        int index = (offset - 44) / 4;
        SCOPED_TRACE(offset);
        EXPECT_NE(slots(setup)[index], nullptr);
        // All ones divided by 0xFF is 0x01 in every byte, and times 0xA5 that is the fill pattern,
        // so equality means the slot still holds the fill.
        EXPECT_NE(slots(setup)[index], reinterpret_cast<void*>(~uintptr_t(0) / 0xFF * 0xA5));
        ++slot;
    }
    EXPECT_EQ(slot, 35);
    // The handle given to the host is the server object itself, so the cast can show that the id
    // passed to Initialize was kept.
    EXPECT_EQ(reinterpret_cast<ql::CrossDomainServer*>(server)->AppDomainId(), 7);
}

TEST(Server, InitializeRefusesANullRecordThenAcceptsOneAndRefusesASecondCall) {
    QLServer* server = QLCreateServer(u"reinit", nullptr);
    ASSERT_NE(server, nullptr);
    qltest::LeakCheck leaks;
    LStrHandle text = nullptr;
    // A call refused for a null record must not use up the server's one initialization: the next
    // call, with a record, succeeds.
    EXPECT_EQ(QLInitializeServer(server, 2, nullptr, &text), 1);
    EXPECT_EQ(qltest::textOf(text), "No setup information passed to the CrossDomainServer");

    QLAppDomainSetup first{};
    EXPECT_EQ(QLInitializeServer(server, 2, &first, &text), 0);
    EXPECT_EQ(qltest::textOf(text), "No setup information passed to the CrossDomainServer")
        << "success leaves the text";
    EXPECT_EQ(versionOf(first), versionOf(qltest::defaultTable()));

    QLAppDomainSetup second{};
    EXPECT_EQ(QLInitializeServer(server, 2, &second, &text), 1);
    EXPECT_EQ(qltest::textOf(text), "Attempt to reinitialize a .NET domain's CrossDomainServer");
    const QLAppDomainSetup untouched{};
    // The refused call must leave the second record as zeroed as it was passed in.
    EXPECT_EQ(std::memcmp(&second, &untouched, sizeof second), 0);
    // Another server of the same domain is refused too: the domain has its one server.
    QLServer* other = QLCreateServer(nullptr, nullptr);
    EXPECT_EQ(QLInitializeServer(other, 2, &second, nullptr), 1);
    qltest::dispose(text);
    leaks.expectNoLeaks();
    EXPECT_EQ(QLInitializeServer(nullptr, 2, &second, nullptr), 1);
}

TEST(Server, EventEntryRefusesANullClassReference) {
    const auto& table = qltest::defaultTable();
    qltest::LeakCheck leaks;
    LStrHandle text = nullptr;
    EXPECT_EQ(table.DNRegisterEvent(1, nullptr, u"T", 0, 0, 0, u"E", nullptr, nullptr, nullptr, &text), 1)
        << "a null assembly reference names no class";
    qltest::dispose(text);
    EXPECT_EQ(table.DNCloseInstance(0, 0), 0) << "handle 0 is no object";
    leaks.expectNoLeaks();
}

// The catch around the whole body turns a managed exception from the helpers into a test failure
// with its description.
TEST(Server, TwoDomainsHaveTwoTablesThatRunInTheirOwnDomain) try {
    const auto& tableA = qltest::defaultTable();
    QLServer* serverB = QLCreateServer(u"second domain", nullptr);
    ASSERT_NE(serverB, nullptr);
    QLAppDomainSetup tableB{};
    ASSERT_EQ(QLInitializeServer(serverB, 2, &tableB, nullptr), 0);
    // The entry takes no argument that names a domain, so its address has to carry that: the two
    // tables need different functions for the same entry.
    EXPECT_NE(reinterpret_cast<void*>(tableA.DNLookupAssemblyName),
              reinterpret_cast<void*>(tableB.DNLookupAssemblyName));

    std::string dir = "/tmp/ql-domains-" + std::to_string(getpid());
    std::string traceA = dir + "-a.log", traceB = dir + "-b.log";
    MonoDomain* domainB = reinterpret_cast<ql::CrossDomainServer*>(serverB)->domain();
    {
        // The scopes end before the lookups are called, so the test itself puts those calls in
        // neither domain; each table has to enter its own.
        qltest::InDefaultDomain inA;
        traceTo(traceA);
        EXPECT_NE(ql::CrossDomainServer::Instance(), reinterpret_cast<ql::CrossDomainServer*>(serverB));
    }
    {
        ql::mono::ManagedScope inB(domainB);
        traceTo(traceB);
        EXPECT_EQ(ql::CrossDomainServer::Instance(), reinterpret_cast<ql::CrossDomainServer*>(serverB));
    }
    // Each failure is traced by the domain the call ran in, and only there.
    char16_t* bstr = nullptr;
    EXPECT_NE(tableA.DNLookupAssemblyName(u"/nonexistent/only-in-a.dll", &bstr, nullptr), 0);
    EXPECT_NE(tableB.DNLookupAssemblyName(u"/nonexistent/only-in-b.dll", &bstr, nullptr), 0);
    std::string a = readFile(traceA), b = readFile(traceB);
    EXPECT_NE(a.find("only-in-a.dll"), std::string::npos) << a;
    EXPECT_EQ(a.find("only-in-b.dll"), std::string::npos) << a;
    EXPECT_NE(b.find("only-in-b.dll"), std::string::npos) << b;
    EXPECT_EQ(b.find("only-in-a.dll"), std::string::npos) << b;
    EXPECT_EQ(versionOf(tableB), versionOf(tableA));
    std::remove(traceA.c_str());
    std::remove(traceB.c_str());
} catch (const ql::mono::ManagedException& e) {
    FAIL() << e.describe();
}

std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = "/tmp/ql-" + std::to_string(getpid()) + "-" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path) << content;
    return path;
}

TEST(Server, TheDomainsRemotingConfigurationIsAppliedAndAFaultyOneFailsInitialize) {
    std::string good = writeFile("good.config", "<configuration><system.runtime.remoting>"
                                                "<application name=\"QlConfiguredApp\" />"
                                                "</system.runtime.remoting></configuration>");
    QLServer* server = QLCreateServer(u"configured", qltest::u16(good).c_str());
    ASSERT_NE(server, nullptr);
    QLAppDomainSetup setup{};
    LStrHandle why = nullptr;
    ASSERT_EQ(QLInitializeServer(server, 3, &setup, &why), 0) << qltest::textOf(why);
    {
        // The application name is held per domain, so it has to be read from inside the configured
        // one.
        ql::mono::ManagedScope inDomain(reinterpret_cast<ql::CrossDomainServer*>(server)->domain());
        static const ql::mono::Method kName{"mscorlib", "System.Runtime.Remoting", "RemotingConfiguration",
                                            "get_ApplicationName()"};
        EXPECT_EQ(ql::mono::toOptU16(reinterpret_cast<MonoString*>(kName.call(nullptr))), u"QlConfiguredApp");
    }

    // The configuration is well-formed XML but refers to a channel that is not defined, so it
    // fails while being applied.
    std::string bad = writeFile("bad.config", "<configuration><system.runtime.remoting><application>"
                                              "<channels><channel ref=\"no-such-channel\" /></channels>"
                                              "</application></system.runtime.remoting></configuration>");
    QLServer* failing = QLCreateServer(u"misconfigured", qltest::u16(bad).c_str());
    ASSERT_NE(failing, nullptr);
    LStrHandle text = nullptr;
    EXPECT_EQ(QLInitializeServer(failing, 4, &setup, &text), 1172);
    EXPECT_NE(qltest::textOf(text).find("<append><b>"), std::string::npos) << qltest::textOf(text);
    // The domain is taken even though configuration failed: the repeated call gets 1, for a second
    // initialization, and not 1172 again.
    EXPECT_EQ(QLInitializeServer(failing, 4, &setup, &text), 1) << "the failed server stays the domain's";
    qltest::dispose(text);
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

TEST(Server, ThreadsTheRuntimeNeverSawCallInAndExitRepeatedly) {
    const auto& table = qltest::defaultTable();
    const std::string expected = versionOf(table);
    qltest::LeakCheck leaks;
    std::atomic<int> wrong{0};
    // 20 rounds of 16 make 320 new threads. Each round is joined before the next, so attaching and
    // exiting are repeated with no more than 16 of them alive at once.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 16; ++i)
            threads.emplace_back([&] {
                if (versionOf(table) != expected) ++wrong;
            });
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    leaks.expectNoLeaks();
}

TEST(Server, ACollectionCompletesWhileAttachedThreadsBlockInTheHost) {
    const auto& table = qltest::defaultTable();
    std::mutex lock;
    std::condition_variable wake;
    bool release = false;
    std::atomic<int> attached{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&] {
            versionOf(table); // attaches this thread
            // Raised only after the entry has returned, so once the count is 16 each thread is
            // known to the runtime and back in host code.
            ++attached;
            std::unique_lock hold(lock);
            // The predicate matters: a thread that arrives after the notify finds release already
            // set and does not sleep.
            wake.wait(hold, [&] { return release; }); // blocked in host code
        });
    while (attached.load() < 16)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::chrono::steady_clock::duration took;
    {
        qltest::InDefaultDomain domain;
        auto start = std::chrono::steady_clock::now();
        mono_gc_collect(mono_gc_max_generation());
        took = std::chrono::steady_clock::now() - start;
    }
    {
        // release is set under the lock so that a thread can't test it, find it false and then
        // miss the notify before it sleeps.
        std::lock_guard hold(lock);
        release = true;
    }
    wake.notify_all();
    // The threads must be joined before the function ends, as they use its locals and a thread
    // destroyed while joinable ends the process.
    for (auto& t : threads)
        t.join();
    // Under a suspend policy that waits for threads in native code this takes seconds.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
}

// Shutdown can't be undone in a process, as the failing DllEnsureInit at the end shows, so it runs
// in a child of its own. The table is fetched first because its pointers must still be callable
// afterwards. Each step has its own exit code, so a failure names the step: 4 means
// DNGetCLRVersion gave another code than 1172 or set the version.
TEST(ServerDeathTest, AfterForceTermEntriesAnswerAnErrorAndNothingHangs) {
    EXPECT_EXIT(
        {
            const auto& table = qltest::defaultTable();
            if (DllForceTerm() != 0) _exit(3);
            char16_t* version = nullptr;
            if (table.DNGetCLRVersion(&version) != 1172 || version) _exit(4);
            LStrHandle text = nullptr;
            if (table.DNRegisterEvent(1, nullptr, u"T", 0, 0, 0, u"E", nullptr, nullptr, nullptr, &text) !=
                1172)
                _exit(5);
            if (qltest::textOf(text) != "the .NET runtime of this library has been shut down") _exit(6);
            if (QLCreateServer(nullptr, nullptr) != nullptr) _exit(7);
            if (DllEnsureInit() == 0) _exit(8);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
