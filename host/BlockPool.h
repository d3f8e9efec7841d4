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

    // A block's mark: free, live, or live and held by one thread (reading or changing the object).
    enum Mark : std::uint8_t { kFree = 0, kLive = 1, kHeld = 2 };
    void markLive(const void* block) noexcept { markOf(block)->store(kLive, std::memory_order_release); }
    bool isLive(const void* p) const noexcept;
    // Holds a live block against other holders and retirement; false for anything else.
    bool hold(const void* p) const noexcept;
    void letGo(const void* block) const noexcept { markOf(block)->store(kLive, std::memory_order_release); }
    // Marks a live block free, once: false for anything else, or when another thread retired it first.
    bool retire(const void* p) const noexcept;

  private:
    static constexpr std::size_t kBlocksPerSlab = 256;
    static constexpr std::size_t kMaxSlabs = 1 << 15;
    static constexpr std::size_t kCachedPerThread = 32;

    struct Slab {
        std::uint8_t* blocks;
        std::array<std::atomic<std::uint8_t>, kBlocksPerSlab> marks{};
    };
    struct FreeBlock {
        FreeBlock* next;
    };
    // Blocks a thread took back, handed out again without the lock; given to the pool when the thread ends.
    struct ThreadCache {
        BlockPool* pool = nullptr;
        std::size_t count = 0;
        void* blocks[kCachedPerThread]{};
    };
    static constexpr std::size_t kCachesPerThread = 4;
    struct ThreadCaches;

    // The mark of the block that begins at p; null when p is not the start of one of this pool's blocks.
    std::atomic<std::uint8_t>* markOf(const void* p) const noexcept;
    ThreadCache* cache() noexcept;
    void giveShared(void* block) noexcept;
    void grow(); // holding m_mutex

    const std::size_t m_stride;
    const std::size_t m_alignment;
    const std::size_t m_cacheIndex; // the pool's cache on every thread; the first few pools have one
    static std::atomic<std::size_t> s_pools;
    std::mutex m_mutex; // the free list and growth; lookups read the published slabs only
    FreeBlock* m_free = nullptr;
    std::atomic<std::size_t> m_slabCount{0};
    std::array<std::atomic<Slab*>, kMaxSlabs> m_slabs{};
};

} // namespace qlrt
