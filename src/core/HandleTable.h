#pragma once
// The process's table of object handles. The runtime's own GC handle values cannot be handed to the host:
// resolving a value that was never allocated aborts the process, and a freed value comes back with the next
// allocation for another object. So the host gets ids of this table instead: index, generation and owning
// domain packed into 32 bits, each live entry holding one strong GC handle. A stale, made-up or foreign id
// is answered with a status, never a crash or another object.
//
// Allocation and release take one short lock (the free list); lookup takes none. An id can only come back
// to life when its slot has been reused 255 times, and slots are reused oldest first and only while at
// least kReuseReserve of them are free, so that takes at least 255 * kReuseReserve further allocations.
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
    static constexpr unsigned kDomainBits = 3;
    static constexpr unsigned kGenerationBits = 8;
    static constexpr std::uint32_t kCapacity = 1u << kIndexBits;
    static constexpr std::uint32_t kReuseReserve = 4096;
    static_assert(kIndexBits + kDomainBits + kGenerationBits == 32);

    static HandleTable& instance();

    // A new id holding `object` (not null) for the current domain. Raises OutOfMemoryException when the
    // table is full.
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
        // Full generation in the high half, GC handle in the low half (0 while free). One word, so a reader
        // sees both from the same moment and can tell afterwards whether anything changed.
        std::atomic<std::uint64_t> word{0};
        std::atomic<std::int32_t> domain{-1};
        std::uint32_t next = kNone; // free-list link, under m_freeLock
    };

    HandleTable() = default;
    Entry* entry(std::uint32_t index) const;
    std::uint32_t takeIndex();
    void giveBack(std::uint32_t index);

    std::atomic<Entry*> m_segments[kSegmentCount]{};
    std::mutex m_freeLock;
    std::uint32_t m_size = 0; // indexes ever used
    std::uint32_t m_freeHead = kNone;
    std::uint32_t m_freeTail = kNone;
    std::uint32_t m_freeCount = 0;
    std::atomic<std::int64_t> m_live{0};
};

} // namespace ql
