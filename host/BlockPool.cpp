/*
 * Cuts slabs of 256 blocks into a free list and tells from a bare pointer whether its block is
 * live. take() and give() move blocks between the caller, a small cache of the calling thread and
 * the list under m_mutex, which grow() refills when it is empty. Marks are separate state that
 * neither touches: an owner takes a block, calls markLive() once the object is built, and gives
 * the block back only after retire() succeeded. Look-ups need no mutex, since a published slab is
 * never moved or freed.
 */
#include "BlockPool.h"

#include <algorithm>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QLRT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QLRT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QLRT_POISON(p, n) ((void)(p), (void)(n))
#define QLRT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qlrt {

// The stride has room for a free-list link and is a multiple of the alignment, which keeps every
// block of a slab aligned: size 20 with alignment 16 gives (20 + 15) / 16 * 16 = 32.
BlockPool::BlockPool(std::size_t blockSize, std::size_t alignment)
    : m_stride((std::max(blockSize, sizeof(FreeBlock)) + alignment - 1) / alignment * alignment),
      m_alignment(alignment), m_cacheIndex(s_pools.fetch_add(1)) {}

std::atomic<std::size_t> BlockPool::s_pools{0};

void BlockPool::grow() {
    const std::size_t count = m_slabCount.load(std::memory_order_relaxed);
    if (count == kMaxSlabs) throw std::bad_alloc();
    auto* blocks =
        static_cast<std::uint8_t*>(::operator new(m_stride* kBlocksPerSlab, std::align_val_t(m_alignment)));
    Slab* slab = nullptr;
    try {
        slab = new Slab{blocks};
    } catch (...) {
        ::operator delete(blocks, std::align_val_t(m_alignment));
        throw;
    }
    // Pushed from the last block to the first, so the list hands them out in address order. Only
    // the link stays unpoisoned.
    for (std::size_t i = kBlocksPerSlab; i-- > 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(blocks + i * m_stride);
        block->next = m_free;
        m_free = block;
        QLRT_POISON(reinterpret_cast<std::uint8_t*>(block) + sizeof(FreeBlock), m_stride - sizeof(FreeBlock));
    }
    // The slab is stored before the count that covers it, so a look-up that reads the new count
    // finds no null slab below it.
    m_slabs[count].store(slab, std::memory_order_release);
    m_slabCount.store(count + 1, std::memory_order_release);
}

// One thread's caches, constant-initialised and trivially destroyed, so that reaching them costs one look-up
// of the thread's storage and no guard. A closer made on the thread's first use closes them as the thread
// ends, after which blocks given or taken on the thread go through the shared list.
struct BlockPool::ThreadCaches {
    bool armed = false;
    bool closed = false;
    ThreadCache caches[kCachesPerThread];

    struct Closer {
        ThreadCaches* caches;
        ~Closer() { caches->close(); }
    };

    [[gnu::noinline]] static void arm(ThreadCaches& c) noexcept {
        c.armed = true;
        thread_local Closer closer{&c};
        (void)closer;
    }

    void close() noexcept {
        // The counts can stay as they are: with closed set, cache() answers null on this thread,
        // so blocks given away here are not handed out from the cache again.
        closed = true;
        for (ThreadCache& c : caches)
            if (c.pool)
                for (std::size_t i = 0; i < c.count; ++i)
                    c.pool->giveShared(c.blocks[i]); // the pool outlives every thread: it is never destroyed
    }
};

BlockPool::ThreadCache* BlockPool::cache() noexcept {
    constinit thread_local ThreadCaches t_caches;
    ThreadCaches* caches = &t_caches;
    asm("" : "+r"(caches)); // one look-up: the compiler would otherwise look the address up again below
    if (!caches->armed) [[unlikely]]
        ThreadCaches::arm(*caches);
    // Pools with index 0 to 3 have a cache; a fifth works through the shared list alone.
    if (caches->closed || m_cacheIndex >= kCachesPerThread) return nullptr;
    ThreadCache& c = caches->caches[m_cacheIndex];
    c.pool = this;
    return &c;
}

void* BlockPool::take() {
    if (ThreadCache* c = cache(); c && c->count != 0) {
        void* block = c->blocks[--c->count];
        QLRT_UNPOISON(block, m_stride);
        return block;
    }
    std::lock_guard lock(m_mutex);
    if (!m_free) grow();
    FreeBlock* block = m_free;
    m_free = block->next;
    QLRT_UNPOISON(block, m_stride);
    return block;
}

void BlockPool::give(void* p) noexcept {
    // Poisoned while the block is still the caller's: once it is on the shared list, another
    // thread may take and unpoison it.
    QLRT_POISON(p, m_stride);
    if (ThreadCache* c = cache(); c && c->count != kCachedPerThread) {
        c->blocks[c->count++] = p;
        return;
    }
    giveShared(p);
}

void BlockPool::giveShared(void* p) noexcept {
    auto* block = static_cast<FreeBlock*>(p);
    QLRT_UNPOISON(block, sizeof(FreeBlock));
    std::lock_guard lock(m_mutex);
    block->next = m_free;
    m_free = block;
}

std::atomic<std::uint8_t>* BlockPool::markOf(const void* p) const noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t count = m_slabCount.load(std::memory_order_acquire);
    for (std::size_t i = count; i-- > 0;) {
        Slab* slab = m_slabs[i].load(std::memory_order_acquire);
        const auto begin = reinterpret_cast<std::uintptr_t>(slab->blocks);
        if (address < begin || address - begin >= m_stride * kBlocksPerSlab) continue;
        const std::uintptr_t offset = address - begin;
        // With a stride of 32, offset 64 is mark 2, while offset 70 lies inside a block and gives
        // null.
        if (offset % m_stride != 0) return nullptr;
        return &slab->marks[offset / m_stride];
    }
    return nullptr;
}

bool BlockPool::isLive(const void* p) const noexcept {
    const std::atomic<std::uint8_t>* mark = markOf(p);
    return mark && mark->load(std::memory_order_acquire) != kFree;
}

bool BlockPool::hold(const void* p) const noexcept {
    std::atomic<std::uint8_t>* mark = markOf(p);
    if (!mark) return false;
    for (;;) {
        std::uint8_t expected = kLive;
        // A weak exchange may fail with expected still kLive; the loop then just tries again.
        if (mark->compare_exchange_weak(expected, kHeld, std::memory_order_acquire)) return true;
        if (expected == kFree) return false;
        if (expected == kHeld) std::this_thread::yield();
    }
}

bool BlockPool::retire(const void* p) const noexcept {
    std::atomic<std::uint8_t>* mark = markOf(p);
    if (!mark) return false;
    for (;;) {
        std::uint8_t expected = kLive;
        // A holder is waited out, and acquiring its letGo() makes its writes visible before the
        // block is reused.
        if (mark->compare_exchange_weak(expected, kFree, std::memory_order_acq_rel)) return true;
        if (expected == kFree) return false;
        if (expected == kHeld) std::this_thread::yield();
    }
}

} // namespace qlrt
