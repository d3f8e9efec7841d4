/*
 * Checks the host's memory calls from the caller's side: making, resizing and disposing handles,
 * pointer blocks, MoveBlock, and the scalar helpers Min and MilliSecs. The handle tests pair
 * return codes with delta(), whose counts of live handles, pointers and rejections show what a
 * call left behind. writeMarkers lays down a known pattern before a resize and marker() recomputes
 * it afterwards, so no copy of the contents has to be kept.
 */
#include "HostTest.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace {

using HandleTest = HostTest;

std::vector<uint8_t> bytesOf(UHandle h, uint32_t n) {
    return std::vector<uint8_t>(*h, *h + n);
}

// Neighbouring values differ by 7 modulo 256 (3, 10, 17, ...), so a block copied with an offset
// fails the comparison. The first zero comes at i = 219 (1536 = 6 * 256), past the 100 bytes the
// tests here write at most, so a marker is not mistaken for a cleared byte.
uint8_t marker(uint32_t i) {
    return static_cast<uint8_t>(i * 7 + 3);
}

void writeMarkers(UHandle h, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        (*h)[i] = marker(i);
}

TEST_F(HandleTest, NewHandleSizesAndFill) {
    struct Case {
        uint32_t size;
        bool clear;
    };
    // Size 0 must still yield a real handle with a non-null block. The fill checks pass trivially
    // there, because both all_of and none_of hold for an empty range.
    constexpr Case kCases[] = {{0, false},  {0, true},  {1, false},        {1, true},
                               {37, false}, {37, true}, {1u << 20, false}, {1u << 20, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.clear ? " DSNewHClr" : " DSNewHandle"));
        UHandle h = c.clear ? DSNewHClr(c.size) : DSNewHandle(c.size);
        ASSERT_NE(h, nullptr);
        ASSERT_NE(*h, nullptr);
        EXPECT_EQ(delta().handles, 1);
        // 99 is not among the sizes above, so a call that returns 0 without storing a size is
        // caught, even for the empty handle.
        uint32_t size = 99;
        ASSERT_EQ(QLRTGetHandleSize(h, &size), 0);
        EXPECT_EQ(size, c.size);
        const auto bytes = bytesOf(h, c.size);
        if (c.clear)
            EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
        else // uncleared memory must not pass for cleared memory
            EXPECT_TRUE(std::none_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(DSDisposeHandle(h), 0);
        EXPECT_EQ(delta().handles, 0);
    }
}

TEST_F(HandleTest, ResizeKeepsOldBytesAndFillsAddedOnes) {
    struct Case {
        uint32_t from, to;
        bool clear;
    };
    // Growing to 1 MiB moves the block (it leaves the small-block heap), so kept bytes must really be copied.
    constexpr Case kCases[] = {{16, 64, false}, {16, 64, true},         {64, 16, false},
                               {64, 16, true},  {0, 8, true},           {8, 0, false},
                               {32, 32, true},  {100, 1u << 20, false}, {100, 1u << 20, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.from << " -> " << c.to << (c.clear ? " DSSetHSzClr" : " DSSetHandleSize"));
        UHandle h = DSNewHandle(c.from);
        ASSERT_NE(h, nullptr);
        writeMarkers(h, c.from);
        ASSERT_EQ(c.clear ? DSSetHSzClr(h, c.to) : DSSetHandleSize(h, c.to), 0);
        uint32_t size = 0;
        ASSERT_EQ(QLRTGetHandleSize(h, &size), 0);
        EXPECT_EQ(size, c.to);
        // For 16 -> 64, bytes 0..15 must still be markers and 16..63 are the added ones; for 64 ->
        // 16, kept equals c.to and the second loop does not run.
        const uint32_t kept = std::min(c.from, c.to);
        for (uint32_t i = 0; i < kept; ++i)
            ASSERT_EQ((*h)[i], marker(i)) << "kept byte " << i;
        for (uint32_t i = kept; i < c.to; ++i) {
            if (c.clear)
                ASSERT_EQ((*h)[i], 0) << "added byte " << i;
            else
                ASSERT_NE((*h)[i], 0) << "added byte " << i;
        }
        EXPECT_EQ(DSDisposeHandle(h), 0);
    }
}

TEST_F(HandleTest, MisuseIsRefusedNotFollowed) {
    UHandle disposed = DSNewHandle(8);
    ASSERT_NE(disposed, nullptr);
    ASSERT_EQ(DSDisposeHandle(disposed), 0);
    uint8_t* stackBlock = nullptr;
    UHandle foreign = &stackBlock; // shaped like a handle, but not the host's
    void* foreignPtr = &stackBlock;

    // rejected is how far the host's rejection count should move: null arguments and the size
    // query leave it alone, while acting on an unknown address adds one.
    struct Case {
        const char* name;
        std::function<int32_t()> call;
        int32_t expected;
        int rejected;
    };
    const Case kCases[] = {
        {"dispose null", [] { return DSDisposeHandle(nullptr); }, 0, 0},
        {"dispose twice", [&] { return DSDisposeHandle(disposed); }, QLRT_ERR_NOT_FOUND, 1},
        {"dispose foreign", [&] { return DSDisposeHandle(foreign); }, QLRT_ERR_NOT_FOUND, 1},
        {"resize null", [] { return DSSetHandleSize(nullptr, 4); }, QLRT_ERR_ARG, 0},
        {"resize disposed", [&] { return DSSetHandleSize(disposed, 4); }, QLRT_ERR_NOT_FOUND, 1},
        {"clear-resize foreign", [&] { return DSSetHSzClr(foreign, 4); }, QLRT_ERR_NOT_FOUND, 1},
        {"size of foreign (a question, not misuse)",
         [&] {
             uint32_t s;
             return QLRTGetHandleSize(foreign, &s);
         },
         QLRT_ERR_NOT_FOUND, 0},
        {"dispose null ptr", [] { return DSDisposePtr(nullptr); }, 0, 0},
        {"dispose foreign ptr", [&] { return DSDisposePtr(foreignPtr); }, QLRT_ERR_NOT_FOUND, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const int64_t rejectedBefore = delta().rejected;
        EXPECT_EQ(c.call(), c.expected);
        EXPECT_EQ(delta().rejected - rejectedBefore, c.rejected);
        expectRejections(c.rejected);
    }
    EXPECT_EQ(stackBlock, nullptr) << "a foreign handle was written through";
}

// A handle made right after a dispose must not come back at the disposed one's address: the stale handle
// would then name the new block, and a second dispose would free it.
TEST_F(HandleTest, ADisposedHandleStaysUnknownWhileNewOnesAreMade) {
    UHandle disposed = DSNewHandle(8);
    ASSERT_NE(disposed, nullptr);
    ASSERT_EQ(DSDisposeHandle(disposed), 0);
    // The new handles stay live until the end, so none of them can be recycled for a later one,
    // and the disposed address would be the obvious one to hand out.
    std::vector<UHandle> made;
    for (int i = 0; i < 100; ++i) {
        made.push_back(DSNewHandle(8));
        ASSERT_NE(made.back(), nullptr);
        EXPECT_NE(made.back(), disposed) << "new handle " << i;
    }
    uint32_t size = 0;
    EXPECT_EQ(QLRTGetHandleSize(disposed, &size), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(DSDisposeHandle(disposed), QLRT_ERR_NOT_FOUND);
    expectRejections(1);
    for (UHandle h : made)
        EXPECT_EQ(DSDisposeHandle(h), 0);
}

// The block behind a handle does not count as a pointer block, so its address is refused and the
// handle stays live and disposable.
TEST_F(HandleTest, HandleIsNotAPointerBlock) {
    UHandle h = DSNewHandle(8);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(DSDisposePtr(*h), QLRT_ERR_NOT_FOUND);
    expectRejections(1);
    EXPECT_EQ(delta().handles, 1);
    EXPECT_EQ(DSDisposeHandle(h), 0);
}

TEST_F(HandleTest, InjectedFailuresHitExactlyTheNextAllocations) {
    UHandle h = DSNewHandle(4);
    ASSERT_NE(h, nullptr);
    writeMarkers(h, 4);

    // One failure for each of the four allocating calls below: two new handles and two resizes.
    // The fifth, after the size and contents checks, must succeed, which proves the count was
    // neither short nor long.
    QLRTFailNextAllocations(4);
    // A call refused for a bad handle is not an allocation and must not use up an injected failure.
    EXPECT_EQ(DSSetHandleSize(nullptr, 8), QLRT_ERR_ARG);
    EXPECT_EQ(DSNewHandle(8), nullptr);
    EXPECT_EQ(DSNewHClr(8), nullptr);
    EXPECT_EQ(DSSetHandleSize(h, 64), QLRT_ERR_MEMORY);
    EXPECT_EQ(DSSetHSzClr(h, 64), QLRT_ERR_MEMORY);
    EXPECT_EQ(delta().handles, 1) << "a failed allocation left a handle behind";

    uint32_t size = 0;
    ASSERT_EQ(QLRTGetHandleSize(h, &size), 0);
    EXPECT_EQ(size, 4u) << "a failed resize changed the handle";
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ((*h)[i], marker(i));

    EXPECT_EQ(DSSetHSzClr(h, 64), 0) << "failures outlasted their count";
    UHandle after = DSNewHandle(8);
    EXPECT_NE(after, nullptr);
    EXPECT_EQ(DSDisposeHandle(after), 0);

    QLRTFailNextAllocations(5);
    // The second call replaces the five pending failures instead of adding to them.
    QLRTFailNextAllocations(0);
    UHandle cancelled = DSNewHClr(1);
    EXPECT_NE(cancelled, nullptr) << "0 did not cancel pending failures";
    EXPECT_EQ(DSDisposeHandle(cancelled), 0);
    EXPECT_EQ(DSDisposeHandle(h), 0);
}

TEST_F(HandleTest, PointerBlocks) {
    void* p = QLRTNewPtr(24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(delta().pointers, 1);
    const auto* bytes = static_cast<const uint8_t*>(p);
    EXPECT_TRUE(std::all_of(bytes, bytes + 24, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(DSDisposePtr(p), 0);
    EXPECT_EQ(delta().pointers, 0);
}

TEST_F(HandleTest, MoveBlockCopiesAndToleratesOverlap) {
    struct Case {
        const char* name;
        int from, to, n;
        const char* expected;
    };
    // Source comes first and destination second, the reverse of memcpy. In the forward case
    // "abcde" lands on offsets 2..6 and gives "ab" + "abcde" + "h"; a plain ascending byte copy
    // would reread what it had just written and give "abababah".
    constexpr Case kCases[] = {
        {"disjoint", 0, 6, 3, "abcdefabc"},
        {"overlap forward", 0, 2, 5, "ababcdeh"},
        {"overlap backward", 2, 0, 5, "cdefgfgh"},
        {"none", 0, 4, 0, "abcdefgh"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The disjoint case overwrites the terminator at offset 8 with 'c'; the zeroed rest of the
        // 16 bytes ends the string instead.
        char buffer[16] = "abcdefgh";
        MoveBlock(buffer + c.from, buffer + c.to, static_cast<uint32_t>(c.n));
        EXPECT_STREQ(buffer, c.expected);
    }
    MoveBlock(nullptr, nullptr, 0);
}

TEST(HostScalars, Min) {
    struct Case {
        int32_t a, b, expected;
    };
    constexpr Case kCases[] = {
        {1, 2, 1}, {2, 1, 1}, {-5, 3, -5}, {7, 7, 7}, {INT32_MIN, INT32_MAX, INT32_MIN}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
        EXPECT_EQ(Min(c.a, c.b), c.expected);
    }
}

TEST(HostScalars, MilliSecsFollowsElapsedTime) {
    const uint32_t start = MilliSecs();
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint32_t elapsed = MilliSecs() - start; // unsigned difference survives a wrap
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wallStart);
    // One millisecond of slack on either side covers readings truncated to whole milliseconds. The
    // wall time starts after the first MilliSecs reading and ends after the second.
    EXPECT_GE(elapsed, 49u);
    EXPECT_LE(elapsed, static_cast<uint32_t>(wall.count()) + 1);
}

} // namespace
