// The handle table under many threads: 16 threads each allocate, read and release 100,000 handles while
// other threads pass stale and made-up ids and a collector forces collections. And a closed id under the
// patterns that bring its bucket back soonest: an id made and closed millions of times beside few or many
// live ones, and a full table.
#include "LibraryFixture.h"
#include "RuntimeTest.h"

#include "core/HandleTable.h"
#include "platform/ManagedException.h"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <mono/metadata/mono-gc.h>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

using ql::HandleTable;
using namespace qltest;

namespace {

constexpr int kWorkers = 16;
constexpr int kPerWorker = 100000;

// Ids released moments ago, shared with the threads that try them again.
class StaleIds {
  public:
    void add(std::int32_t id) {
        std::lock_guard lock(m_lock);
        m_ids[m_next++ % m_ids.size()] = id;
    }
    std::int32_t any(std::mt19937& random) {
        std::lock_guard lock(m_lock);
        return m_ids[random() % m_ids.size()];
    }

  private:
    std::mutex m_lock;
    std::vector<std::int32_t> m_ids = std::vector<std::int32_t>(4096, 0);
    std::size_t m_next = 0;
};

} // namespace

TEST(HandleTableStress, SixteenThreadsWhileStaleAndMadeUpIdsArePassed) {
    InDefaultDomain scope;
    HandleTable& table = HandleTable::instance();
    const std::int64_t liveBefore = table.live();
    StaleIds stale;
    std::atomic<bool> done{false};
    std::atomic<std::int64_t> wrongObjects{0}, readFailures{0}, staleAccepted{0}, madeUpAccepted{0};
    std::atomic<std::int64_t> staleTried{0}, madeUpTried{0};

    auto worker = [&](int t) {
        InDefaultDomain attach;
        std::vector<std::int32_t> ids(kPerWorker);
        // Half the handles live at once (a growing table), half in short bursts (slots reused at once).
        for (int i = 0; i < kPerWorker / 2; ++i)
            ids[i] = table.allocate(ql::mono::boxInt32(t * kPerWorker + i));
        for (int i = 0; i < kPerWorker / 2; ++i) {
            MonoObject* target = nullptr;
            if (table.target(ids[i], target) != HandleTable::Status::Live)
                ++readFailures;
            else if (ql::mono::unbox<std::int32_t>(target) != t * kPerWorker + i)
                ++wrongObjects;
        }
        for (int i = 0; i < kPerWorker / 2; ++i) {
            if (table.release(ids[i]) != HandleTable::Status::Live) ++readFailures;
            stale.add(ids[i]);
        }
        for (int i = kPerWorker / 2; i < kPerWorker; i += 100) {
            for (int k = i; k < i + 100; ++k)
                ids[k] = table.allocate(ql::mono::boxInt32(t * kPerWorker + k));
            for (int k = i; k < i + 100; ++k) {
                MonoObject* target = nullptr;
                if (table.target(ids[k], target) != HandleTable::Status::Live)
                    ++readFailures;
                else if (ql::mono::unbox<std::int32_t>(target) != t * kPerWorker + k)
                    ++wrongObjects;
                if (table.release(ids[k]) != HandleTable::Status::Live) ++readFailures;
                stale.add(ids[k]);
            }
        }
    };
    auto staleTrier = [&](unsigned seed) {
        InDefaultDomain attach;
        std::mt19937 random(seed);
        while (!done.load()) {
            const std::int32_t id = stale.any(random);
            if (id == 0) continue;
            MonoObject* target = nullptr;
            ++staleTried;
            if (table.target(id, target) != HandleTable::Status::NotLive || target) ++staleAccepted;
            if (table.release(id) != HandleTable::Status::NotLive) ++staleAccepted;
        }
    };
    // Made up so that they cannot be live: a bucket's generations stay within a lead of a clock that moves
    // once every few thousand allocations, so the upper half of them comes only after some 10^9 allocations.
    auto madeUpTrier = [&](unsigned seed) {
        InDefaultDomain attach;
        std::mt19937 random(seed);
        constexpr std::uint32_t kUnreached = HandleTable::kGenerationCount / 2;
        while (!done.load()) {
            const std::uint32_t generation = kUnreached + random() % kUnreached;
            const std::int32_t ids[] = {HandleTable::idOf(random() % HandleTable::kBuckets, generation),
                                        HandleTable::idOf(0, generation)};
            for (std::int32_t id : ids) {
                MonoObject* target = nullptr;
                ++madeUpTried;
                if (table.target(id, target) == HandleTable::Status::Live || target) ++madeUpAccepted;
                if (table.release(id) == HandleTable::Status::Live) ++madeUpAccepted;
            }
            // Any value at all: it may be someone's live id, but it must not crash the process.
            MonoObject* target = nullptr;
            table.target(static_cast<std::int32_t>(random()), target);
        }
    };
    auto collector = [&] {
        InDefaultDomain attach;
        while (!done.load()) {
            mono_gc_collect(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };

    std::vector<std::thread> helpers;
    helpers.emplace_back(staleTrier, 1u);
    helpers.emplace_back(staleTrier, 2u);
    helpers.emplace_back(madeUpTrier, 3u);
    helpers.emplace_back(madeUpTrier, 4u);
    helpers.emplace_back(collector);
    std::vector<std::thread> workers;
    for (int t = 0; t < kWorkers; ++t)
        workers.emplace_back(worker, t);
    for (auto& w : workers)
        w.join();
    done = true;
    for (auto& h : helpers)
        h.join();

    EXPECT_EQ(readFailures.load(), 0);
    EXPECT_EQ(wrongObjects.load(), 0);
    EXPECT_EQ(staleAccepted.load(), 0);
    EXPECT_EQ(madeUpAccepted.load(), 0);
    EXPECT_GT(staleTried.load(), 0);
    EXPECT_GT(madeUpTried.load(), 0);
    EXPECT_EQ(table.live(), liveBefore);
}

// A bucket takes the next object at once: an id released just now stays dead through a long run of
// allocations that reuse its entry, in a table where few handles are live.
TEST(HandleTableStress, ReleasedIdStaysDeadWhileItsEntryIsReused) {
    InDefaultDomain scope;
    HandleTable& table = HandleTable::instance();
    const std::int32_t first = table.allocate(ql::mono::boxInt32(1));
    ASSERT_EQ(table.release(first), HandleTable::Status::Live);
    for (std::uint64_t i = 0; i < 4 * (HandleTable::kLead + 1); ++i) {
        const std::int32_t id = table.allocate(ql::mono::boxInt32(2));
        ASSERT_NE(id, first) << "after " << i << " allocations";
        MonoObject* target = nullptr;
        ASSERT_EQ(table.target(first, target), HandleTable::Status::NotLive);
        table.release(id);
    }
}

namespace {

// The table's answers for an id that must not be live: no object, and closing it closes nothing.
bool refused(HandleTable& table, std::int32_t id) {
    MonoObject* target = nullptr;
    return table.target(id, target) == HandleTable::Status::NotLive && !target &&
           table.release(id) == HandleTable::Status::NotLive;
}

// A new id, or nothing when the table refuses with OutOfMemoryException.
std::optional<std::int32_t> allocateOrRefused(HandleTable& table, MonoObject* object) {
    try {
        return table.allocate(object);
    } catch (const ql::mono::ManagedException& e) {
        EXPECT_EQ(u8(ql::mono::typeNameOf(e.object())), "System.OutOfMemoryException");
        return std::nullopt;
    }
}

} // namespace

// The commonest pattern, and the one that brings a bucket back soonest: a few ids kept open while another is
// made and closed, millions of times (far past the 1.05 million cycles after which an 8-bit generation
// wrapped). No id is issued twice, the first closed id stays closed throughout, closing it never closes a
// live one, and the kept ones keep their objects. The churn stays in a few thousand entries of the table
// whether few or many objects are live: with more than kInline a bucket, in the buckets' overflow runs too.
TEST(HandleTableStress, NoIdComesBackThroughMillionsOfMakeAndClose) {
    struct Case {
        const char* name;
        int kept;
    } cases[] = {{"one kept", 1},
                 {"thousands kept, spread a few a bucket", 3000},
                 {"more kept than the buckets hold inline", 20000}};
    constexpr int kCycles = 4'000'000;
    // Churn needs a generation from kTick buckets a tick, and so at the very most that many buckets' own
    // lines.
    constexpr std::uint32_t kChurnEntries = HandleTable::kTick * HandleTable::kInline;
    InDefaultDomain scope;
    HandleTable& table = HandleTable::instance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t liveBefore = table.live();
        const std::uint32_t slotsBefore = table.slotsInUse();
        std::vector<std::int32_t> kept(c.kept);
        for (int k = 0; k < c.kept; ++k)
            kept[k] = table.allocate(ql::mono::boxInt32(k));
        MonoObject* object = ql::mono::boxInt32(-1);
        const std::int32_t first = table.allocate(object);
        ASSERT_EQ(table.release(first), HandleTable::Status::Live);
        std::vector<std::int32_t> issued(kept);
        issued.push_back(first);
        issued.reserve(issued.size() + kCycles);
        for (int i = 0; i < kCycles; ++i) {
            const std::int32_t id = table.allocate(object);
            issued.push_back(id);
            if (id == 0 || id == first || !refused(table, first) ||
                table.release(id) != HandleTable::Status::Live)
                FAIL() << "cycle " << i << ": id 0x" << hex(id) << ", first closed id 0x" << hex(first);
        }
        std::sort(issued.begin(), issued.end());
        const auto twice = std::adjacent_find(issued.begin(), issued.end());
        EXPECT_EQ(twice, issued.end()) << "0x" << hex(twice == issued.end() ? 0 : *twice) << " issued twice";
        EXPECT_LE(table.slotsInUse() - slotsBefore, 2u * c.kept + kChurnEntries);
        for (int k = 0; k < c.kept; ++k) {
            MonoObject* target = nullptr;
            ASSERT_EQ(table.target(kept[k], target), HandleTable::Status::Live) << "kept id " << k;
            ASSERT_EQ(ql::mono::unbox<std::int32_t>(target), k);
        }
        Raised stale = raisedBy([&] { ql::ObjectId(first).Target(); });
        EXPECT_EQ(stale.message.rfind("TARGET handle: 0x" + hex(first) + " ", 0), 0u) << stale.message;
        for (std::int32_t id : kept)
            ASSERT_EQ(table.release(id), HandleTable::Status::Live);
        EXPECT_EQ(table.live(), liveBefore);
    }
}

// A full table whose one free entry is made and closed again and again: its bucket issues no more than its
// lead allows, far short of the 2^20 generations that would bring back an id it has issued, and then the
// table refuses with OutOfMemoryException; once others are closed it issues again. Even full, it never issues
// 0.
TEST(HandleTableStress, AFullTableRefusesBeforeAnIdComesBack) {
    InDefaultDomain scope;
    HandleTable& table = HandleTable::instance();
    const std::int64_t liveBefore = table.live();
    MonoObject* object = ql::mono::boxInt32(9);
    std::vector<std::int32_t> filling;
    filling.reserve(HandleTable::kCapacity);
    while (const auto id = allocateOrRefused(table, object))
        filling.push_back(*id);
    ASSERT_GT(table.live(), HandleTable::kCapacity / 2) << "the table was full only at " << table.live();
    EXPECT_EQ(std::count(filling.begin(), filling.end(), 0), 0);

    // One filled long ago, so that its bucket has room left in its lead.
    const std::int32_t first = filling[filling.size() / 2];
    filling.erase(filling.begin() + static_cast<std::ptrdiff_t>(filling.size() / 2));
    ASSERT_EQ(table.release(first), HandleTable::Status::Live);
    constexpr std::uint64_t kTries = 8 * (HandleTable::kLead + 1);
    std::uint64_t issuedCount = 0;
    for (std::uint64_t i = 0; i < kTries; ++i) {
        const auto id = allocateOrRefused(table, object);
        if (!id) continue;
        ++issuedCount;
        if (*id == first || !refused(table, first) || table.release(*id) != HandleTable::Status::Live)
            FAIL() << "cycle " << i << ": id 0x" << hex(*id) << ", first closed id 0x" << hex(first);
    }
    EXPECT_GT(issuedCount, 0u) << "the free entry was never used";
    EXPECT_LE(issuedCount, kTries / 2) << "the free entry's bucket ran far past its lead";

    for (std::int32_t id : filling)
        ASSERT_EQ(table.release(id), HandleTable::Status::Live);
    const std::int32_t after = table.allocate(object);
    EXPECT_TRUE(refused(table, first));
    EXPECT_EQ(table.release(after), HandleTable::Status::Live);
    EXPECT_EQ(table.live(), liveBefore);
}
