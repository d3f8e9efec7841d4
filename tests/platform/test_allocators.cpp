/*
 * Checks the allocator layer directly, one memory family at a time, without a managed runtime.
 * Each block must return to the family it came from, and a live count per family shows whether it
 * did. The counts and the armed failures are state shared by the whole process, so the tests
 * compare against a count taken beforehand and use up each failure they arm. What a release to the
 * wrong family does depends on the build, so one of two tests is compiled for it.
 */
#include "platform/Allocators.h"

#include <gtest/gtest.h>

namespace {

using ql::alloc::Family;

TEST(Allocators, EveryFamilyGivesZeroedReleasableBlocksAndCountsThem) {
    for (Family family : {Family::CrtHeap, Family::CoTaskMem, Family::GlobalMem, Family::Bstr}) {
        SCOPED_TRACE(static_cast<int>(family));
        auto before = ql::alloc::liveBlocks(family);
        // A block of zero bytes counts as live like any other, hence before + 2 below.
        auto* zero = static_cast<unsigned char*>(ql::alloc::allocate(family, 0));
        auto* block = static_cast<unsigned char*>(ql::alloc::allocate(family, 64));
        ASSERT_NE(zero, nullptr);
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], 0);
        EXPECT_EQ(ql::alloc::liveBlocks(family), before + 2);
        ql::alloc::release(family, zero);
        ql::alloc::release(family, block);
        // Releasing null must not lower the count, or the final comparison would be one short.
        ql::alloc::release(family, nullptr);
        EXPECT_EQ(ql::alloc::liveBlocks(family), before);
    }
}

TEST(Allocators, InjectedFailureLooksLikeExhaustedMemory) {
    ql::alloc::failNextAllocations(Family::CrtHeap, 1);
    EXPECT_EQ(ql::alloc::allocate(Family::CrtHeap, 8), nullptr);
    // Only one failure was armed, so the second request must succeed again.
    void* next = ql::alloc::allocate(Family::CrtHeap, 8);
    EXPECT_NE(next, nullptr);
    ql::alloc::release(Family::CrtHeap, next);
}

TEST(Allocators, BstrKeepsItsLengthInFront) {
    char16_t* bstr = ql::alloc::allocateBstr(u"h\u00e9llo");
    ASSERT_NE(bstr, nullptr);
    // Five UTF-16 units, since U+00E9 takes one; a count of bytes would be 10.
    EXPECT_EQ(ql::alloc::bstrLength(bstr), 5u);
    EXPECT_EQ(std::u16string(bstr), u"h\u00e9llo");
    EXPECT_EQ(ql::alloc::bstrLength(nullptr), 0u);
    ql::alloc::releaseBstr(bstr);
}

#ifndef NDEBUG
TEST(AllocatorsDeathTest, ABlockGivenToAnotherFamilyAborts) {
    EXPECT_DEATH(
        {
            void* block = ql::alloc::allocate(Family::CoTaskMem, 4);
            ql::alloc::release(Family::CrtHeap, block);
        },
        "");
}
#else
TEST(Allocators, ABlockGivenToAnotherFamilyIsLeftAlone) {
    void* block = ql::alloc::allocate(Family::CoTaskMem, 4);
    // Taken after the allocation, so an unchanged count means that the wrong release left the
    // block live and it can still be released properly.
    auto before = ql::alloc::liveBlocks(Family::CoTaskMem);
    ql::alloc::release(Family::CrtHeap, block);
    EXPECT_EQ(ql::alloc::liveBlocks(Family::CoTaskMem), before);
    ql::alloc::release(Family::CoTaskMem, block);
}
#endif

} // namespace
