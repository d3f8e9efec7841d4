// Every host test runs in this fixture: whatever it makes must be gone when it ends, and the host must have
// refused exactly the misuse the test announced.
#pragma once

#include "qlrt.h"

#include <gtest/gtest.h>

class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLRTFailNextAllocations(0);
        QLRTSetEventCallback(nullptr, nullptr);
        m_before = QLRTGetCounters();
    }

    void TearDown() override {
        QLRTFailNextAllocations(0);
        QLRTSetEventCallback(nullptr, nullptr);
        const QLRTCounters after = QLRTGetCounters();
        EXPECT_EQ(after.handles, m_before.handles) << "handles leaked";
        EXPECT_EQ(after.pointers, m_before.pointers) << "pointers leaked";
        EXPECT_EQ(after.paths, m_before.paths) << "paths leaked";
        EXPECT_EQ(after.variants, m_before.variants) << "variants leaked";
        EXPECT_EQ(after.cookies, m_before.cookies) << "cookies leaked";
        EXPECT_EQ(after.descriptors, m_before.descriptors) << "descriptor references leaked";
        EXPECT_EQ(after.rejected - m_before.rejected, m_expectedRejections) << "misuse counted wrongly";
    }

    // The test makes n calls that the host must refuse as misuse.
    void expectRejections(int64_t n) { m_expectedRejections += n; }

    QLRTCounters delta() const {
        const QLRTCounters now = QLRTGetCounters();
        return QLRTCounters{now.handles - m_before.handles,  now.pointers - m_before.pointers,
                            now.paths - m_before.paths,      now.variants - m_before.variants,
                            now.cookies - m_before.cookies,  now.descriptors - m_before.descriptors,
                            now.rejected - m_before.rejected};
    }

  private:
    QLRTCounters m_before{};
    int64_t m_expectedRejections = 0;
};
