#pragma once
// The process's table of object handles. The runtime's own GC handle values cannot be handed to the host:
// resolving a value that was never allocated aborts the process, and a freed value comes back with the next
// allocation for another object. So the host gets ids of this table instead: a slot index and that slot's
// generation packed into 32 bits, each live slot holding one strong GC handle and the domain that owns it.
// A stale, made-up or foreign id is answered with a status, never a crash or another object.
//
// Id layout: bits 0..20 the slot index, bits 21..31 the low 11 bits of the slot's generation (so the sign
// bit is a generation bit). Slot 0 is never used, so no id is 0. The owning domain lives in the slot, not in
// the id: every bit of the id is needed for the guarantee below.
//
// Guarantee: once issued, an id is not issued again before 2^31 further allocations, whatever the pattern of
// allocations and releases. Each reuse raises the slot's generation by at least one, so the slot's id repeats
// only after its generation has risen by 2^11. Generations are paced by a clock that ticks every kTick
// allocations: a slot is issued a generation no lower than the clock, and is not reused while that would put
// it more than kLead ahead. Rising by 2^11 thus takes 2^11 - kLead ticks, more than
// (2^11 - 1 - kLead) * kTick >= 2^31 allocations. A promise of N needs more than N distinct ids in one
// domain, which is why the id carries no domain bits.
//
// The cost: a slot that has run ahead rests until the next tick, so a slot reused as fast as possible gets
// kLead + 1 ids in its first tick and one a tick after that. Sustained churn thus comes to use about kTick
// slots (some 18 MB of table; with 2^11 ids a slot, no pacing can do with fewer than 2^20), and the other
// kCapacity - kTick (about 980,000) remain for live objects. A table that has more live while it churns
// raises OutOfMemoryException rather than repeat an id.
//
// Allocation and release take one short lock (the free lists); lookup takes none.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <mono/metadata/object.h>

namespace ql {

class HandleTable {
  public:
    enum class Status { Live, NotLive, OtherDomain };

    static constexpr unsigned kIndexBits = 21;
    static constexpr unsigned kGenerationBits = 32 - kIndexBits;
    static constexpr std::uint32_t kCapacity = 1u << kIndexBits; // indexes; slot 0 is never used
    // How far a slot's generation may run ahead of the clock, and the allocations per tick that this leaves
    // for the guarantee.
    static constexpr std::uint64_t kLead = 127;
    static constexpr std::uint64_t kGenerationCount = std::uint64_t{1} << kGenerationBits;
    static constexpr std::uint64_t kTick =
        ((std::uint64_t{1} << 31) + (kGenerationCount - 1 - kLead) - 1) / (kGenerationCount - 1 - kLead);
    static_assert((kGenerationCount - 1 - kLead) * kTick >= (std::uint64_t{1} << 31));
    // Free slots are reused oldest first and only while this many are free, so that reuse spreads out.
    static constexpr std::uint32_t kReuseReserve = 4096;

    // The id of a slot's generation (only its low kGenerationBits count), and the parts of an id.
    static constexpr std::int32_t idOf(std::uint32_t index, std::uint64_t generation) {
        const auto high = static_cast<std::uint32_t>(generation & (kGenerationCount - 1)) << kIndexBits;
        return static_cast<std::int32_t>((index & (kCapacity - 1)) | high);
    }
    static constexpr std::uint32_t indexOf(std::int32_t id) {
        return static_cast<std::uint32_t>(id) & (kCapacity - 1);
    }
    static constexpr std::uint32_t generationOf(std::int32_t id) {
        return static_cast<std::uint32_t>(id) >> kIndexBits;
    }

    static HandleTable& instance();

    // A new id holding `object` (not null) for the current domain. Raises OutOfMemoryException when no slot
    // can be issued.
    std::int32_t allocate(MonoObject* object);
    // The object of a live id of the current domain into `target`.
    Status target(std::int32_t id, MonoObject*& target) const;
    // Ends a live id of the current domain; nothing happens otherwise.
    Status release(std::int32_t id);

    // Ids now live, over all domains.
    std::int64_t live() const { return m_live.load(std::memory_order_relaxed); }

  private:
    static constexpr unsigned kSegmentBits = 12;
    static constexpr std::uint32_t kSegmentSize = 1u << kSegmentBits;
    static constexpr std::uint32_t kSegmentCount = kCapacity / kSegmentSize;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    struct Entry {
        // Low 32 bits of the generation in the high half, GC handle in the low half (0 while free). One word,
        // so a reader sees both from the same moment and can tell afterwards whether anything changed.
        std::atomic<std::uint64_t> word{0};
        std::atomic<std::int32_t> domain{-1};
        std::uint32_t next = kNone; // queue link, under m_freeLock
    };

    // A first-in first-out chain of slots linked through Entry::next.
    struct Queue {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;
        std::uint32_t count = 0;
    };

    struct Issue {
        std::uint32_t index;
        std::uint32_t generation;
    };

    HandleTable() = default;
    Entry* entry(std::uint32_t index) const;
    std::int64_t lead(std::uint32_t index) const;
    void append(Queue& queue, std::uint32_t index);
    std::uint32_t takeFirst(Queue& queue);
    void appendAll(Queue& queue, Queue& from);
    std::uint32_t takeIndex();
    void countAllocation();
    Issue issue();
    void giveBack(std::uint32_t index);

    std::atomic<Entry*> m_segments[kSegmentCount]{};
    std::mutex m_freeLock;
    std::uint32_t m_size = 1; // indexes ever used, slot 0 counted
    Queue m_free;             // slots that may be reused now
    Queue m_resting;          // slots that may be reused after the next tick
    // Starts at 1, so that small values such as 1 (slot 1, generation 0) are not among the first ids issued.
    std::uint64_t m_clock = 1;
    std::uint64_t m_untilTick = kTick; // allocations

    std::atomic<std::int64_t> m_live{0};
};

} // namespace ql
