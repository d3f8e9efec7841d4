#include "BlockPool.h"

#include <algorithm>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QLRT_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define QLRT_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QLRT_POISON(p, n) ((void)(p), (void)(n))
#define QLRT_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace qlrt {

BlockPool::BlockPool(std::size_t blockSize, std::size_t alignment)
    : m_stride((std::max(blockSize, sizeof(FreeBlock)) + alignment - 1) / alignment * alignment),
      m_alignment(alignment) {}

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
    for (std::size_t i = kBlocksPerSlab; i-- > 0;) {
        auto* block = reinterpret_cast<FreeBlock*>(blocks + i * m_stride);
        block->next = m_free;
        m_free = block;
        QLRT_POISON(reinterpret_cast<std::uint8_t*>(block) + sizeof(FreeBlock), m_stride - sizeof(FreeBlock));
    }
    m_slabs[count].store(slab, std::memory_order_release);
    m_slabCount.store(count + 1, std::memory_order_release);
}

void* BlockPool::take() {
    std::lock_guard lock(m_mutex);
    if (!m_free) grow();
    FreeBlock* block = m_free;
    m_free = block->next;
    QLRT_UNPOISON(block, m_stride);
    return block;
}

void BlockPool::give(void* p) noexcept {
    auto* block = static_cast<FreeBlock*>(p);
    QLRT_POISON(p, m_stride);
    QLRT_UNPOISON(block, sizeof(FreeBlock));
    std::lock_guard lock(m_mutex);
    block->next = m_free;
    m_free = block;
}

std::atomic<bool>* BlockPool::liveMark(const void* p) const noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(p);
    const std::size_t count = m_slabCount.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i) {
        Slab* slab = m_slabs[i].load(std::memory_order_acquire);
        const auto begin = reinterpret_cast<std::uintptr_t>(slab->blocks);
        if (address < begin || address - begin >= m_stride * kBlocksPerSlab) continue;
        const std::uintptr_t offset = address - begin;
        if (offset % m_stride != 0) return nullptr;
        return &slab->live[offset / m_stride];
    }
    return nullptr;
}

} // namespace qlrt
