// Leak accounting: cycles of create, call, static call, property and field access, every host data family
// converted both ways, type queries, subscribe, raise and unsubscribe, a member that throws and a stale id
// end with every count of the host and the library where it started. QL_LEAK_CYCLES sets the number of
// cycles (a short run here; scripts/storm.sh runs 100,000).
#include "Collector.h"
#include "Workload.h"

#include "platform/Allocators.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string_view>

namespace qltest::stress {
namespace {

constexpr std::int64_t kShortForm = 2000;

TEST(LeakCycles, EveryKindOfCallGivesBackAllItMade) {
    const std::int64_t cycles = countFromEnvironment("QL_LEAK_CYCLES", kShortForm);
    const Domain& domain = domains(1).front();
    Failures failures;
    Workload workload(domain, 0, failures);
    workload.runCycle();
    ASSERT_EQ(failures.count(), 0) << failures.first();

    Collector::collectNow();
    const LiveCounts before = LiveCounts::now();
    const std::int64_t residentBefore = residentBytes();
    const std::int64_t callsBefore = workload.calls();
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < cycles && failures.count() == 0; ++i)
        workload.runCycle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Collector::collectNow();
    const LiveCounts after = LiveCounts::now();
    const std::int64_t residentAfter = residentBytes();

    const std::int64_t calls = workload.calls() - callsBefore;
    std::printf(
        "leak cycles: %lld cycles, %lld entry calls in %.1f s; resident memory %lld KiB before, %lld KiB "
        "after (%lld bytes a cycle, the event sink type each registration generates included)\n",
        static_cast<long long>(cycles), static_cast<long long>(calls), seconds,
        static_cast<long long>(residentBefore / 1024), static_cast<long long>(residentAfter / 1024),
        static_cast<long long>((residentAfter - residentBefore) / cycles));
    std::printf("leak cycles: counts at the end: %s\n", after.summary().c_str());
    RecordProperty("resident_bytes_before", std::to_string(residentBefore));
    RecordProperty("resident_bytes_after", std::to_string(residentAfter));

    EXPECT_EQ(failures.count(), 0) << failures.first();
    for (const std::string& change : after.changesSince(before))
        ADD_FAILURE() << "leaked over " << cycles << " cycles: " << change;
}

template <ql::alloc::Family F> void failLibrary() {
    ql::alloc::failNextAllocations(F, 1);
}
template <ql::alloc::Family F> void cancelLibrary() {
    ql::alloc::failNextAllocations(F, 0);
}

// A fault inside one entry call at a time, in every call of every family's round trip in turn: whatever
// the call answers, it is a refusal and never a wrong value, nothing it made stays behind, and the next
// round trip succeeds.
TEST(LeakCycles, AFaultInsideAnyConversionCallGivesBackAllItMade) {
    using Block = ql::alloc::Family;
    const Fault faults[] = {
        {"the next host allocation", [] { QLRTFailNextAllocations(1); }, [] { QLRTFailNextAllocations(0); }},
        {"every host allocation", [] { QLRTFailNextAllocations(1 << 20); },
         [] { QLRTFailNextAllocations(0); }},
        {"a library heap block", failLibrary<Block::CrtHeap>, cancelLibrary<Block::CrtHeap>},
        {"a task memory block", failLibrary<Block::CoTaskMem>, cancelLibrary<Block::CoTaskMem>},
        {"a BSTR", failLibrary<Block::Bstr>, cancelLibrary<Block::Bstr>},
    };
    const Domain& domain = domains(1).front();
    Caller caller(domain);
    for (const HostFamily& f : families())
        ASSERT_EQ(f.roundTrip(caller, 1), "") << f.name;
    Collector::collectNow();
    const LiveCounts before = LiveCounts::now();
    int faulted = 0, refused = 0;
    for (const HostFamily& family : families()) {
        const std::int64_t first = caller.calls();
        ASSERT_EQ(family.roundTrip(caller, 2), "") << family.name;
        const std::int64_t calls = caller.calls() - first;
        for (const Fault& fault : faults)
            for (std::int64_t k = 1; k <= calls; ++k) {
                SCOPED_TRACE(std::string(family.name) + ", " + fault.name + " in entry call " +
                             std::to_string(k));
                caller.injectAt(caller.calls() + k, fault);
                const std::string outcome = family.roundTrip(caller, static_cast<std::uint32_t>(k));
                caller.injectAt(-1, fault);
                ++faulted;
                if (outcome.rfind("refused: ", 0) == 0) ++refused;
                EXPECT_TRUE(outcome.empty() || outcome.rfind("refused: ", 0) == 0) << outcome;
                EXPECT_EQ(family.roundTrip(caller, static_cast<std::uint32_t>(k + 1)), "")
                    << "the next round trip";
            }
    }
    Collector::collectNow();
    std::printf("leak cycles: %d round trips with a fault inside one entry call, %d of them refused\n",
                faulted, refused);
    EXPECT_GT(refused, 0);
    for (const std::string& change : LiveCounts::now().changesSince(before))
        ADD_FAILURE() << "left behind by a fault: " << change;
}

} // namespace
} // namespace qltest::stress
