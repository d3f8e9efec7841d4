#include "EventHost.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qltest {
namespace {

struct RawCount {
    std::atomic<int> calls{0};
    QLEventCbkInfo last{};
    static int32_t callback(uint8_t* record, void* user) {
        auto* self = static_cast<RawCount*>(user);
        self->last = *reinterpret_cast<QLEventCbkInfo*>(record);
        ++self->calls;
        return 0;
    }
};

TEST(EventSmoke, PlainEventReachesTheHost) {
    RawCount count;
    QLRTSetEventCallback(&RawCount::callback, &count);
    const std::int32_t source = newSource();
    ASSERT_NE(source, 0);
    Registration r;
    r.object = source;
    Reply reply = registerEvent(true, r);
    ASSERT_EQ(reply.code, 0) << reply.text;
    ASSERT_EQ(raise(source, u"RaisePlain", {}).code, 0);
    EXPECT_EQ(count.calls.load(), 1);
    EXPECT_EQ(count.last.kind, 2);
    EXPECT_EQ(count.last.numParams, 2);
    EXPECT_EQ(count.last.viReference, r.vi);
    ASSERT_EQ(registerEvent(false, r).code, 0);
    ASSERT_EQ(raise(source, u"RaisePlain", {}).code, 0);
    EXPECT_EQ(count.calls.load(), 1);
    QLRTSetEventCallback(nullptr, nullptr);
    release(source);
}

} // namespace
} // namespace qltest
