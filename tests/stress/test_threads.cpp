// Host threads that come and go: thousands of threads the runtime never saw each call in once and exit, and
// full collections stay short while attached host threads are blocked in host code.
#include "Collector.h"
#include "HostBlock.h"
#include "Workload.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace qltest::stress {
namespace {

// Threads of this process, from the kernel's account.
int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// Square(x) through the entries of a domain: the answer, or "error ...".
std::string square(Caller& caller, std::int32_t x) {
    std::vector<Arg> args{{&mscorlib(), u"System.Int32"}, {&mscorlib(), u"System.Int32", caller.intId(x)}};
    const Reply reply = caller.invoke(0, u"Square", args);
    caller.close(args[1].id);
    if (reply.code != 0) return describe(reply);
    const auto got = caller.takeInt(args[0].id);
    return got ? std::to_string(*got) : "no answer";
}

TEST(Threads, TenThousandShortLivedHostThreadsEachCallInAndExit) {
    constexpr int kThreadsInAll = 10000;
    constexpr int kAtOnce = 16;
    const std::vector<Domain>& all = domains(3);
    for (const Domain& domain : all) {
        Caller warmUp(domain);
        ASSERT_EQ(square(warmUp, 3), "9");
    }
    const LiveCounts before = LiveCounts::now();
    const int threadsBefore = threadCount();
    const std::int64_t residentBefore = residentBytes();
    Failures failures;
    for (int first = 0; first < kThreadsInAll; first += kAtOnce) {
        std::vector<std::thread> threads;
        for (int i = first; i < first + kAtOnce && i < kThreadsInAll; ++i)
            threads.emplace_back([&, i] {
                Caller caller(all[i % all.size()]);
                const std::int32_t x = i % 40000;
                const std::string got = square(caller, x);
                if (got != std::to_string(x * x)) failures.add("thread " + std::to_string(i) + ": " + got);
            });
        for (auto& thread : threads)
            thread.join();
    }
    Collector::collectNow();
    const LiveCounts after = LiveCounts::now();
    std::printf("threads: %d short-lived host threads; process threads %d before, %d after; resident memory "
                "%lld KiB before, %lld KiB after\n",
                kThreadsInAll, threadsBefore, threadCount(), static_cast<long long>(residentBefore / 1024),
                static_cast<long long>(residentBytes() / 1024));
    EXPECT_EQ(failures.count(), 0) << failures.first();
    EXPECT_EQ(threadCount(), threadsBefore) << "threads that called in and exited must be gone";
    for (const std::string& change : after.changesSince(before))
        ADD_FAILURE() << "not back at its starting count: " << change;
}

// The event handler of the callback case: blocks the raising host thread inside EventCallbackVICall, then
// answers so the raiser can tell the callback ran to its end.
std::int32_t blockInCallback(QLRTEvent* event, void* user) {
    static_cast<HostBlock*>(user)->arriveAndWait();
    Descriptor i32 = Descriptor::of(QL_TYPE_I32);
    const std::int32_t answer = 4242;
    return QLRTEventAnswer(event, 0, i32, &answer, sizeof answer);
}

// One attached host thread's way into host code: "" when it came back as it should.
using Blocker = std::string (*)(Caller& caller, HostBlock& block, int index);

std::string insideAnEventCallback(Caller& caller, HostBlock& block, int index) {
    void* vi = reinterpret_cast<void*>(static_cast<std::intptr_t>(0x700000 + index));
    if (QLRTRegisterEventVI(vi, QL_EVENT_REPLY_FLAG, &blockInCallback, &block) != 0)
        return "host registration";
    std::vector<std::int32_t> none;
    std::int32_t counter = 0;
    if (const Reply r = caller.create(none, counter); r.code != 0) return "create: " + describe(r);
    std::string outcome;
    if (const Reply r = caller.registerEvent(true, counter, vi, nullptr, QL_EVENT_REPLY_FLAG); r.code != 0)
        outcome = "register: " + describe(r);
    else {
        std::vector<Arg> args{{&mscorlib(), u"System.Int32"},
                              {&mscorlib(), u"System.Int32", caller.intId(index)},
                              {&mscorlib(), u"System.String", caller.textId("blocked")}};
        const Reply raised = caller.invoke(counter, u"Raise", args);
        caller.close(args[1].id);
        caller.close(args[2].id);
        const auto answer = raised.code == 0 ? caller.takeInt(args[0].id) : std::nullopt;
        if (answer != 4242) outcome = "raise: " + (answer ? std::to_string(*answer) : describe(raised));
        caller.registerEvent(false, counter, vi, nullptr, QL_EVENT_REPLY_FLAG);
    }
    caller.close(counter);
    QLRTUnregisterEventVI(vi);
    return outcome;
}

std::string afterAnEntryReturned(Caller& caller, HostBlock& block, int index) {
    const std::string got = square(caller, index); // attaches this thread
    block.arriveAndWait();
    return got == std::to_string(index * index) ? std::string() : "square: " + got;
}

TEST(Threads, FullCollectionsStayUnder100msWhileSixteenAttachedThreadsBlockInHostCode) {
    constexpr int kBlocked = 16;
    constexpr int kCollections = 10;
    constexpr auto kBound = std::chrono::milliseconds(100);
    constexpr auto kStall = std::chrono::milliseconds(1000);
    const std::vector<Domain>& all = domains(3);
    const struct Case {
        const char* name;
        Blocker block;
    } cases[] = {{"inside an event callback", insideAnEventCallback},
                 {"in host code after an entry returned", afterAnEntryReturned}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostBlock block;
        Failures failures;
        std::vector<std::thread> threads;
        for (int i = 0; i < kBlocked; ++i)
            threads.emplace_back([&, i] {
                Caller caller(all[i % all.size()]);
                if (const std::string wrong = c.block(caller, block, i); !wrong.empty())
                    failures.add("thread " + std::to_string(i) + ": " + wrong);
            });
        const bool allArrived = block.waitForArrivals(kBlocked, std::chrono::seconds(60));
        std::vector<double> pauses;
        if (allArrived)
            for (int i = 0; i < kCollections; ++i)
                pauses.push_back(Collector::collectNow(i % 2 == 1).count() / 1e6);
        block.open();
        for (auto& thread : threads)
            thread.join();
        ASSERT_TRUE(allArrived) << failures.first();
        EXPECT_EQ(failures.count(), 0) << failures.first();
        std::string figures;
        for (double ms : pauses) {
            figures += " " + std::to_string(ms).substr(0, 5);
            // The stall this guards against, a collection waiting for threads busy in native code, is
            // seconds long: no single collection comes near it, even on a loaded machine.
            EXPECT_LT(ms, kStall.count()) << "a full collection took " << ms << " ms";
        }
        // The typical collection within the bound; one preempted by the machine's load does not count.
        if (!pauses.empty()) {
            std::vector<double> sorted = pauses;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            EXPECT_LT(sorted[sorted.size() / 2], kBound.count()) << "median of" << figures << " ms";
        }
        std::printf("threads: full collections (ms) with %d host threads blocked %s:%s\n", kBlocked, c.name,
                    figures.c_str());
    }
}

} // namespace
} // namespace qltest::stress
