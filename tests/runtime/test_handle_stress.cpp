// The handle table under many threads: 16 threads each allocate, read and release 100,000 handles while
// other threads pass stale and made-up ids and a collector forces collections.
#include "LibraryFixture.h"
#include "RuntimeTest.h"

#include "core/HandleTable.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mono/metadata/mono-gc.h>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using ql::HandleTable;
using qltest::InDefaultDomain;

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
    // Made up so that they cannot be live: generation 0, or an index no thread gets to.
    auto madeUpTrier = [&](unsigned seed) {
        InDefaultDomain attach;
        std::mt19937 random(seed);
        while (!done.load()) {
            const std::uint32_t bits = random();
            const std::int32_t ids[] = {static_cast<std::int32_t>(bits & 0x00FFFFFFu),
                                        static_cast<std::int32_t>(bits | 0x001FFFFFu)};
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

// A slot comes back only after many others: an id released just now stays dead through a long run of
// allocations in a table where few handles are live.
TEST(HandleTableStress, ReleasedIdStaysDeadWhileItsSlotIsReused) {
    InDefaultDomain scope;
    HandleTable& table = HandleTable::instance();
    const std::int32_t first = table.allocate(ql::mono::boxInt32(1));
    ASSERT_EQ(table.release(first), HandleTable::Status::Live);
    for (std::uint32_t i = 0; i < 20 * HandleTable::kReuseReserve; ++i) {
        const std::int32_t id = table.allocate(ql::mono::boxInt32(2));
        ASSERT_NE(id, first) << "after " << i << " allocations";
        MonoObject* target = nullptr;
        ASSERT_EQ(table.target(first, target), HandleTable::Status::NotLive);
        table.release(id);
    }
}
