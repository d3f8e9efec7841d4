// The bound entry stubs on their own: every argument count an entry can have, each argument reaching the
// function intact in its place, behind the object its table is bound to, on an aligned stack.
#include "platform/EntryStubs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

struct Probe {
    std::vector<std::uint64_t> seen;
    bool alignedStack = false;
};

// Arguments alternate between the three kinds an entry takes; every value has bits in both halves that must
// survive (or, for 32-bit ones, a sign and a top bit that must not be lost).
template <std::size_t I>
using Arg =
    std::conditional_t<I % 3 == 0, void*, std::conditional_t<I % 3 == 1, std::int32_t, std::uint32_t>>;

template <std::size_t I> Arg<I> valueOf() {
    if constexpr (I % 3 == 0)
        return reinterpret_cast<void*>(0x7ead'0000'0000'1000ull + I * 0x0101'0101'0001ull);
    else if constexpr (I % 3 == 1)
        return -static_cast<std::int32_t>(1000 + I);
    else
        return 0x8000'0000u + static_cast<std::uint32_t>(I);
}

std::uint64_t widen(void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}
std::uint64_t widen(std::int32_t v) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}
std::uint64_t widen(std::uint32_t v) {
    return v;
}

template <typename Seq> struct Recorder;
template <std::size_t... I> struct Recorder<std::index_sequence<I...>> {
    static std::int32_t entry(Probe& probe, Arg<I>... args) noexcept {
        probe.seen = {widen(args)...};
        probe.alignedStack = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) % 16 == 0;
        return static_cast<std::int32_t>(-100 - sizeof...(I));
    }
    static std::int32_t callThrough(void* code) {
        return reinterpret_cast<std::int32_t (*)(Arg<I>...)>(code)(valueOf<I>()...);
    }
    static std::vector<std::uint64_t> expected() { return {widen(valueOf<I>())...}; }
};

template <std::size_t N> using RecorderOf = Recorder<std::make_index_sequence<N>>;

// Slot n takes n host arguments, 0 to 11.
template <std::size_t... N> std::vector<ql::EntryStubs::Slot> slotsFor(std::index_sequence<N...>) {
    return {ql::EntryStubs::slotOf<&RecorderOf<N>::entry>()...};
}
const std::vector<ql::EntryStubs::Slot> kSlots = slotsFor(std::make_index_sequence<12>{});

template <std::size_t... N>
void expectEverySlotReaches(const ql::EntryStubs& table, Probe& probe, std::index_sequence<N...>) {
    (
        [&] {
            SCOPED_TRACE(testing::Message() << N << " host arguments");
            probe = Probe{};
            EXPECT_EQ(RecorderOf<N>::callThrough(table.code(N)), static_cast<std::int32_t>(-100 - N));
            EXPECT_EQ(probe.seen, RecorderOf<N>::expected());
            EXPECT_TRUE(probe.alignedStack);
        }(),
        ...);
}

TEST(EntryStubs, EveryArgumentCountReachesItsFunctionBehindTheBoundObject) {
    Probe a, b;
    ql::EntryStubs tableA(&a, kSlots);
    ql::EntryStubs tableB(&b, kSlots);
    expectEverySlotReaches(tableA, a, std::make_index_sequence<12>{});
    expectEverySlotReaches(tableB, b, std::make_index_sequence<12>{});
    // Each table calls with its own object: a call through B leaves A's probe alone.
    a = Probe{};
    RecorderOf<3>::callThrough(tableB.code(3));
    EXPECT_TRUE(a.seen.empty());
    EXPECT_EQ(b.seen, RecorderOf<3>::expected());
}

TEST(EntryStubs, TablesHaveNoLimitAndOwnTheirPages) {
    std::vector<Probe> probes(200);
    std::vector<ql::EntryStubs> tables;
    for (Probe& probe : probes)
        tables.emplace_back(&probe, kSlots);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_NE(tables[i].code(7), tables[i - 1].code(7));
        }
        RecorderOf<7>::callThrough(tables[i].code(7));
        EXPECT_EQ(probes[i].seen, RecorderOf<7>::expected());
    }
    ql::EntryStubs moved = std::move(tables.back());
    EXPECT_EQ(tables.back().code(0), nullptr);
    EXPECT_NE(moved.code(0), nullptr);
    EXPECT_EQ(moved.code(kSlots.size()), nullptr) << "past the table's slots";
    EXPECT_EQ(ql::EntryStubs().code(0), nullptr);
    EXPECT_THROW(ql::EntryStubs(&probes[0], std::vector<ql::EntryStubs::Slot>(ql::EntryStubs::kMaxSlots + 1)),
                 std::length_error);
}

} // namespace
