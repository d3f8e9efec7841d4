#include "HostTest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using EventTest = HostTest;

struct Recorder {
    int32_t result = 0;
    int calls = 0;
    uint8_t* lastRecord = nullptr;

    static int32_t callback(uint8_t* record, void* user) {
        auto* self = static_cast<Recorder*>(user);
        ++self->calls;
        self->lastRecord = record;
        record[0] = 0xEE; // the host may write its answer into the record during the call
        return self->result;
    }
};

TEST_F(EventTest, DeliversToTheRegisteredCallback) {
    constexpr int32_t kResults[] = {0, 7, -3};
    for (int32_t result : kResults) {
        SCOPED_TRACE(result);
        Recorder recorder{result};
        QLRTSetEventCallback(&Recorder::callback, &recorder);
        uint8_t record[36] = {};
        EXPECT_EQ(EventCallbackVICall(record), result);
        EXPECT_EQ(recorder.calls, 1);
        EXPECT_EQ(recorder.lastRecord, record);
        EXPECT_EQ(record[0], 0xEE);
    }
}

TEST_F(EventTest, NotDeliveredWithoutCallbackOrRecord) {
    uint8_t record[36] = {};
    EXPECT_EQ(EventCallbackVICall(record), QLRT_ERR_NOT_FOUND);

    Recorder recorder;
    QLRTSetEventCallback(&Recorder::callback, &recorder);
    EXPECT_EQ(EventCallbackVICall(nullptr), QLRT_ERR_ARG);
    QLRTSetEventCallback(nullptr, &recorder);
    EXPECT_EQ(EventCallbackVICall(record), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(recorder.calls, 0);
}

// A callback runs host code: allocation and re-registration from inside it must not deadlock.
TEST_F(EventTest, CallbackMayCallTheHost) {
    static Recorder after;
    after = Recorder{5};
    auto reentrant = [](uint8_t*, void*) -> int32_t {
        UHandle h = DSNewHClr(16);
        const int32_t rc = h != nullptr ? DSDisposeHandle(h) : -1;
        QLRTSetEventCallback(&Recorder::callback, &after);
        return rc;
    };
    QLRTSetEventCallback(reentrant, nullptr);
    uint8_t record[36] = {};
    EXPECT_EQ(EventCallbackVICall(record), 0);
    EXPECT_EQ(EventCallbackVICall(record), 5) << "the re-registration inside the callback was lost";
}

// The library blocks in EventCallbackVICall on every event-raising thread; deliveries must not be serialised.
TEST_F(EventTest, ConcurrentDeliveriesOverlap) {
    constexpr int kThreads = 8;
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        int inside = 0;
    } gate;
    auto meet = [](uint8_t*, void* user) -> int32_t {
        auto* g = static_cast<Gate*>(user);
        std::unique_lock lock(g->mutex);
        ++g->inside;
        g->cv.notify_all();
        const bool all =
            g->cv.wait_for(lock, std::chrono::seconds(10), [g] { return g->inside == kThreads; });
        return all ? 0 : 1;
    };
    QLRTSetEventCallback(meet, &gate);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            uint8_t record[36] = {};
            if (EventCallbackVICall(record) != 0) ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0) << "deliveries did not all run at once";
}

} // namespace
