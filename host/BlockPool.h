// Fixed-size blocks for objects this host makes and frees on every event (descriptors, variants), with a
// live mark per block: whether a pointer is a live block of the pool is answered from the pointer alone,
// without a lock and without reading memory outside the pool, so the pool doubles as the objects' registry.
// Blocks are never given back to the system: a released pointer stays readable as "not live".
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qlrt {

class BlockPool {
  public:
    BlockPool(std::size_t blockSize, std::size_t alignment);
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // An unused block, not live. Throws std::bad_alloc.
    void* take();
    // Takes back a block of this pool that is not live.
    void give(void* block) noexcept;
    // The live mark of the block that begins at p; null when p is not the start of one of this pool's blocks.
    std::atomic<bool>* liveMark(const void* p) const noexcept;
    bool isLive(const void* p) const noexcept {
        const std::atomic<bool>* mark = liveMark(p);
        return mark && mark->load(std::memory_order_acquire);
    }

  private:
    static constexpr std::size_t kBlocksPerSlab = 256;
    static constexpr std::size_t kMaxSlabs = 1 << 15;

    struct Slab {
        std::uint8_t* blocks;
        std::array<std::atomic<bool>, kBlocksPerSlab> live{};
    };
    struct FreeBlock {
        FreeBlock* next;
    };

    void grow(); // holding m_mutex

    const std::size_t m_stride;
    const std::size_t m_alignment;
    std::mutex m_mutex; // the free list and growth; lookups read the published slabs only
    FreeBlock* m_free = nullptr;
    std::atomic<std::size_t> m_slabCount{0};
    std::array<std::atomic<Slab*>, kMaxSlabs> m_slabs{};
};

} // namespace qlrt
