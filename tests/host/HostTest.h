// Every host test runs in this fixture: whatever it makes must be gone when it ends, and the host must have
// refused exactly the misuse the test announced.
#pragma once

#include "qlrt.h"

#include <gtest/gtest.h>

#include <utility>

// The host's counters are running totals, so the fixture judges only differences: SetUp takes a
// snapshot, and delta() and TearDown subtract it. A count left over from an earlier test therefore
// does not fail this one.
class HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QLRTFailNextAllocations(0);
        QLRTSetEventCallback(nullptr, nullptr);
        m_before = QLRTGetCounters();
    }

    // Runs after the locals of the test body are destroyed, so references held by Td objects are
    // already released here. Pending allocation failures and the callback are cleared even when
    // the test stopped early on a fatal assertion.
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

    // What the test holds at this moment, for checks halfway through; TearDown compares with the
    // same snapshot.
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

// Owns one reference to a host descriptor.
class Td {
  public:
    // Takes over the reference it is given and adds none. Null is accepted, as the creating
    // functions return it on refusal; test get() before using anything that goes through
    // m_td->lpVtbl.
    explicit Td(IqlTypeDescriptor* td = nullptr) : m_td(td) {}
    static Td of(int32_t code, int32_t rule = QLRT_ALIGN_NATURAL) { return Td(QLRTTypeNew(code, rule)); }
    Td(Td&& other) noexcept : m_td(std::exchange(other.m_td, nullptr)) {}
    // Swaps, so the descriptor held before is released when other is destroyed, not at the
    // assignment.
    Td& operator=(Td&& other) noexcept {
        std::swap(m_td, other.m_td);
        return *this;
    }
    Td(const Td&) = delete;
    Td& operator=(const Td&) = delete;
    ~Td() {
        if (m_td) QLRTTypeRelease(m_td);
    }

    IqlTypeDescriptor* get() const { return m_td; }
    operator IqlTypeDescriptor*() const { return m_td; }
    const IqlTypeDescriptorVtbl* operator->() const { return m_td->lpVtbl; }

    // A call that fails without writing leaves -1, which no expected code equals.
    int32_t code() const {
        int32_t c = -1;
        m_td->lpVtbl->GetTypeCode(m_td, &c);
        return c;
    }
    int32_t size() const {
        int32_t s = -1;
        m_td->lpVtbl->GetDataSize(m_td, &s);
        return s;
    }
    // The address is only a number to align; tests pass 0x1001, where no object lives.
    uintptr_t aligned(uintptr_t address) const {
        void* out = nullptr;
        m_td->lpVtbl->AlignData(m_td, reinterpret_cast<void*>(address), &out);
        return reinterpret_cast<uintptr_t>(out);
    }
    int32_t init(void* slot) const { return m_td->lpVtbl->InitData(m_td, slot); }
    // Disposes exactly one value: the end of the range is the slot plus the size the descriptor
    // reports.
    int32_t dispose(void* slot) const {
        auto* begin = static_cast<uint8_t*>(slot);
        return m_td->lpVtbl->DisposeData(m_td, begin, begin + size());
    }
    // The interface iid of this descriptor, with the reference QueryInterface gave; null when refused.
    template <typename I> I* query(const QLGuid& iid) const {
        void* out = nullptr;
        return m_td->lpVtbl->QueryInterface(m_td, &iid, &out) == 0 ? static_cast<I*>(out) : nullptr;
    }

  private:
    IqlTypeDescriptor* m_td;
};
