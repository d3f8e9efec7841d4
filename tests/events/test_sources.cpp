// Events that the class libraries raise on the runtime's own threads, and events raised from many threads
// at once with answers.
#include "EventHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace qltest {
namespace {

using namespace std::chrono_literals;

void* pointer(std::intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Built on first use and kept until the process ends, so registrations can hold its address.
HostAssembly& systemAssembly() {
    static HostAssembly assembly(u"System");
    return assembly;
}

// Sets a property of the object through the entry point, with a value handle of `valueType`.
Reply setProperty(const char16_t* type, std::int32_t object, const char16_t* name, const char16_t* valueType,
                  std::int32_t value) {
    // The value travels as a handle id, not as the number itself. The caller keeps that handle and
    // must release it afterwards.
    LStrHandle error = nullptr;
    std::int32_t id = value;
    const std::int32_t code = defaultTable().DNInvokeProperty(0, systemAssembly().get(), type, object, name,
                                                              &id, corlib().get(), valueType, 0, &error);
    return replyOf(code, error);
}

// The boxed value has to be made inside the default domain, where it will be used. The caller owns
// the returned handle.
std::int32_t boolHandle(bool value) {
    InDefaultDomain scope;
    return handleOf(ql::mono::boxBool(value));
}

std::int32_t doubleHandle(double value) {
    InDefaultDomain scope;
    return handleOf(mono_value_box(mono_domain_get(), mono_get_double_class(), &value));
}

// Takes over the argument handles and releases them whether or not the constructor worked, so
// callers can pass fresh ones inline. The new instance belongs to the caller; a failure is
// recorded and the caller must check for 0.
std::int32_t create(const char16_t* type, std::vector<std::int32_t> ids) {
    std::vector<std::int32_t> flags(ids.size(), 0);
    std::int32_t instance = 0;
    const Reply reply = createInstance(type, flags, ids, &instance, systemAssembly());
    EXPECT_EQ(reply.code, 0) << reply.text;
    for (std::int32_t id : ids)
        release(id);
    return instance;
}

TEST(ClassLibraryEvents, TimerElapsedArrivesOnTheTimersThread) {
    // Stands outside the inner block so that the recorder is gone before handles are compared.
    HandleLeakCheck leaks;
    {
        EventRecorder host(pointer(300));
        const std::int32_t timer = create(u"System.Timers.Timer", {});
        ASSERT_NE(timer, 0);
        Registration r{u"System.Timers.Timer", timer, u"Elapsed", pointer(300)};
        r.assembly = &systemAssembly();
        // Registered while the timer is still off, so that the first tick already finds the sink.
        ASSERT_EQ(registerEvent(true, r).code, 0);
        // The interval is in milliseconds: three ticks need about 60 ms, and the ten-second limit
        // below only matters on a very slow machine.
        const std::int32_t interval = doubleHandle(20);
        const std::int32_t enabled = boolHandle(true);
        EXPECT_EQ(setProperty(u"System.Timers.Timer", timer, u"Interval", u"System.Double", interval).code,
                  0);
        EXPECT_EQ(setProperty(u"System.Timers.Timer", timer, u"Enabled", u"System.Boolean", enabled).code, 0);
        EXPECT_TRUE(host.waitFor(3, 10s)) << "three ticks within ten seconds";
        // The sink goes first and the timer is stopped afterwards, so the event is unregistered
        // while ticks may still be arriving.
        ASSERT_EQ(registerEvent(false, r).code, 0);
        const std::int32_t disabled = boolHandle(false);
        EXPECT_EQ(setProperty(u"System.Timers.Timer", timer, u"Enabled", u"System.Boolean", disabled).code,
                  0);
        const Delivery d = host.deliveries()[0];
        // The sender and the arguments are reported by their actual classes.
        EXPECT_EQ(d.types,
                  (std::vector<std::string>{"System.Timers.Timer", "System.Timers.ElapsedEventArgs"}));
        EXPECT_EQ(d.values[0], "System.Timers.Timer: System.Timers.Timer");
        release(interval);
        release(enabled);
        release(disabled);
        release(timer);
        std::this_thread::sleep_for(100ms); // a tick already under way finishes before the counts are read
    }
    leaks.expectNoLeaks();
}

TEST(ClassLibraryEvents, FileSystemWatcherReportsAChangeInATemporaryDirectory) {
    // The process id keeps test runs at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("ql-events-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / "watched.txt";
    // The file exists before watching starts, so later writes change it and do not create it. The
    // temporary stream closes, and so writes out, at the end of the statement.
    std::ofstream(file) << "before";
    HandleLeakCheck leaks;
    {
        EventRecorder host(pointer(301));
        const std::int32_t watcher =
            create(u"System.IO.FileSystemWatcher", {textHandle(u16(dir.string()).c_str())});
        ASSERT_NE(watcher, 0);
        Registration r{u"System.IO.FileSystemWatcher", watcher, u"Changed", pointer(301)};
        r.assembly = &systemAssembly();
        ASSERT_EQ(registerEvent(true, r).code, 0);
        const std::int32_t on = boolHandle(true);
        ASSERT_EQ(setProperty(u"System.IO.FileSystemWatcher", watcher, u"EnableRaisingEvents",
                              u"System.Boolean", on)
                      .code,
                  0);
        // The watcher may start a moment after it is enabled: write until it reports, within bounds.
        for (int i = 0; i < 50 && host.count() == 0; ++i) {
            // Each append is a new change to report. With 50 rounds of at most 200 ms, the loop
            // gives up after about ten seconds.
            std::ofstream(file, std::ios::app) << i;
            host.waitFor(1, 200ms);
        }
        ASSERT_GE(host.count(), 1u);
        ASSERT_EQ(registerEvent(false, r).code, 0);
        const std::int32_t off = boolHandle(false);
        EXPECT_EQ(setProperty(u"System.IO.FileSystemWatcher", watcher, u"EnableRaisingEvents",
                              u"System.Boolean", off)
                      .code,
                  0);
        const Delivery d = host.deliveries()[0];
        EXPECT_EQ(d.types,
                  (std::vector<std::string>{"System.IO.FileSystemWatcher", "System.IO.FileSystemEventArgs"}));
        release(on);
        release(off);
        release(watcher);
        // One write can cause several notifications; the pause lets late ones finish before the
        // recorder goes and the handles are counted.
        std::this_thread::sleep_for(300ms);
    }
    leaks.expectNoLeaks();
    // Removed last, once the watcher on it has been disabled and released.
    std::filesystem::remove_all(dir);
}

TEST(ConcurrentEvents, EveryRaiseFromEightThreadsGetsItsOwnAnswer) {
    // That makes 2000 raises, numbered 0 to 1999. Raise 7 must come back as 1007, so an answer
    // that went to another raise shows up as a wrong number.
    constexpr std::int32_t kThreads = 8, kEach = 250, kOffset = 1000;
    const std::int32_t source = newSource();
    HandleLeakCheck leaks;
    std::mutex seenLock;
    // A multiset keeps repeats, so a raise delivered twice is not hidden.
    std::multiset<std::int32_t> seen;
    {
        EventRecorder host(pointer(302), QL_EVENT_REPLY_FLAG);
        // Runs for raises from several threads at once, so the shared set is changed only under
        // the lock. The answer is written outside it, to this event's own record.
        host.answer = [&](QLRTEvent* e) {
            const QLRTEventParam& p = e->params[0];
            // Stays -1 when the parameter has no 32-bit content; that lands in the set as a stray
            // and leaves one expected number missing.
            std::int32_t value = -1;
            if (p.hasContent && p.content.typeCode == QL_TYPE_I32)
                std::memcpy(&value, p.content.data, sizeof value);
            {
                std::lock_guard lock(seenLock);
                seen.insert(value);
            }
            return answerInt(e, 0, value + kOffset);
        };
        Registration r{u"Events.Source", source, u"ByRefInt", pointer(302)};
        r.flags = QL_EVENT_REPLY_FLAG;
        ASSERT_EQ(registerEvent(true, r).code, 0);
        // The fixture method starts the threads and returns how many raises went wrong, so 0 is
        // the one right result.
        EXPECT_EQ(outcome(source, u"RaiseByRefIntFromThreads",
                          {intArg(kThreads), intArg(kEach), intArg(kOffset)}, u"System.Int32"),
                  "System.Int32: 0")
            << "raises that threw or came back with another's answer";
        ASSERT_EQ(registerEvent(false, r).code, 0);
    }
    // The right total together with one hit for each number rules out lost, repeated and stray
    // deliveries.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
    for (std::int32_t n = 0; n < kThreads * kEach; ++n)
        ASSERT_EQ(seen.count(n), 1u) << "raise " << n << " reached the host once";
    leaks.expectNoLeaks();
    // The source was made before the leak check, so it has to outlive the comparison.
    release(source);
}

} // namespace
} // namespace qltest
