// The storm: sixteen host threads making every kind of entry call in three domains at once while another
// thread forces full collections. Every call checks its answer, and at the end every count of the host and
// of the library is back where it started. QL_STORM_CALLS sets the entry calls per thread (the short form
// here; scripts/storm.sh runs 100,000).
#include "Collector.h"
#include "Workload.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace qltest::stress {
namespace {

constexpr int kThreads = 16;
constexpr std::size_t kDomains = 3;
constexpr std::int64_t kShortForm = 5000;

TEST(Storm, SixteenHostThreadsInThreeDomainsWhileCollectionsAreForced) {
    const std::int64_t perThread = countFromEnvironment("QL_STORM_CALLS", kShortForm);
    const std::vector<Domain>& all = domains(kDomains);
    Failures failures;
    // Every step once in each domain first: what the library keeps from a first use is not a leak.
    for (const Domain& domain : all) {
        Workload warmUp(domain, kThreads, failures);
        warmUp.runCycle();
    }
    ASSERT_EQ(failures.count(), 0) << failures.first();

    const LiveCounts before = LiveCounts::now();
    const std::int64_t residentBefore = residentBytes();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> calls{0};
    std::int64_t collections = 0;
    std::chrono::nanoseconds longest{};
    {
        // A pause between collections: the heap grows by a sink type per registration, so back-to-back full
        // collections would soon take all the run's time.
        Collector collector(std::chrono::milliseconds(20));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                Workload workload(all[t % all.size()], t, failures);
                workload.runMixed(perThread);
                calls += workload.calls();
            });
        for (auto& thread : threads)
            thread.join();
        collector.stop();
        collections = collector.collections();
        longest = collector.longest();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Collector::collectNow();
    const LiveCounts after = LiveCounts::now();

    std::printf(
        "storm: %d threads x %lld entry calls in %zu domains: %lld calls in %.1f s (%.0f calls/s), "
        "%lld forced collections (longest %.1f ms), resident memory %lld KiB before, %lld KiB after\n",
        kThreads, static_cast<long long>(perThread), all.size(), static_cast<long long>(calls.load()),
        seconds, calls.load() / seconds, static_cast<long long>(collections), longest.count() / 1e6,
        static_cast<long long>(residentBefore / 1024), static_cast<long long>(residentBytes() / 1024));
    std::printf("storm: counts at the end: %s\n", after.summary().c_str());
    RecordProperty("entry_calls", std::to_string(calls.load()));
    RecordProperty("collections", std::to_string(collections));

    EXPECT_EQ(failures.count(), 0) << failures.first();
    EXPECT_GE(calls.load(), kThreads * perThread);
    EXPECT_GT(collections, 0);
    for (const std::string& change : after.changesSince(before))
        ADD_FAILURE() << "not back at its starting count: " << change;
}

} // namespace
} // namespace qltest::stress
