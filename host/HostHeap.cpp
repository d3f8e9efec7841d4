/*
 * Gives out handles and plain pointer blocks, recording each in a table under one mutex, so that a
 * handle or pointer the tables do not hold is answered with QLRT_ERR_NOT_FOUND instead of being
 * used. A handle leads to its record, whose block resize may move while the handle itself stays
 * the same. Disposing frees the block at once but parks the record in a bounded queue. One counter
 * can make new handles and resizes fail on request.
 */
#include "HostHeap.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace qlrt {

namespace {

// malloc(0) may answer null, which would read as failure and leave *h null: always ask for a byte.
uint8_t* allocBlock(uint32_t size) {
    return static_cast<uint8_t*>(std::malloc(size != 0 ? size : 1));
}

void fillBytes(uint8_t* from, size_t count, HostHeap::Fill fill) {
    std::memset(from, fill == HostHeap::Fill::Zero ? 0 : HostHeap::kFillByte, count);
}

} // namespace

HostHeap::MasterPointer::~MasterPointer() {
    std::free(block);
}

bool HostHeap::takeInjectedFailure() {
    int32_t pending = m_failNext.load();
    while (pending > 0) {
        // A failed exchange reloads pending, so the loop tests the fresh count: with 1 pending and
        // two threads, one gets true and the other sees 0.
        if (m_failNext.compare_exchange_weak(pending, pending - 1)) return true;
    }
    return false;
}

UHandle HostHeap::newHandle(uint32_t size, Fill fill) {
    if (takeInjectedFailure()) return nullptr;
    auto record = std::make_unique<MasterPointer>();
    record->block = allocBlock(size);
    if (record->block == nullptr) return nullptr;
    record->size = size;
    fillBytes(record->block, size, fill);
    UHandle handle = &record->block;
    try {
        std::lock_guard lock(m_mutex);
        m_handles.emplace(handle, std::move(record));
    } catch (const std::bad_alloc&) {
        // The record owns the block: whichever side of the failed insertion held it has freed both.
        return nullptr;
    }
    return handle;
}

int32_t HostHeap::resize(UHandle h, uint32_t size, Fill fill) {
    if (h == nullptr) return QLRT_ERR_ARG;
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(h);
    if (it == m_handles.end()) return QLRT_ERR_NOT_FOUND;
    // Asked only once the handle is found, so a call with an unknown handle does not use up a
    // pending failure.
    if (takeInjectedFailure()) return QLRT_ERR_MEMORY;
    MasterPointer& record = *it->second;
    auto* moved = static_cast<uint8_t*>(std::realloc(record.block, size != 0 ? size : 1));
    if (moved == nullptr) return QLRT_ERR_MEMORY;
    // realloc keeps the old bytes: growing from 10 to 16 fills only the 6 new ones.
    if (size > record.size) fillBytes(moved + record.size, size - record.size, fill);
    record.block = moved;
    record.size = size;
    return 0;
}

int32_t HostHeap::dispose(UHandle h) {
    if (h == nullptr) return 0;
    std::unique_ptr<MasterPointer> record;
    uint8_t* block = nullptr;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_handles.find(h);
        if (it == m_handles.end()) return QLRT_ERR_NOT_FOUND;
        // Nulled while the record lives on in the queue, so reading through a stale handle gives
        // null, not a freed block.
        block = std::exchange(it->second->block, nullptr);
        it->second->size = 0;
        try {
            m_retired.push_back(std::move(it->second));
            // The 1025th record pushes out the oldest, into a variable declared before the lock
            // and so destroyed after unlocking.
            if (m_retired.size() > kRetiredRecords) {
                record = std::move(m_retired.front());
                m_retired.pop_front();
            }
        } catch (const std::bad_alloc&) {
            record = std::move(it->second); // not kept back, then: freed now
        }
        m_handles.erase(it);
    }
    std::free(block);
    return 0; // freed outside the lock
}

int32_t HostHeap::sizeOf(UHandle h, uint32_t* size) const {
    if (h == nullptr || size == nullptr) return QLRT_ERR_ARG;
    std::lock_guard lock(m_mutex);
    auto it = m_handles.find(h);
    if (it == m_handles.end()) return QLRT_ERR_NOT_FOUND;
    *size = it->second->size;
    return 0;
}

void* HostHeap::newPtr(uint32_t size) {
    void* block = std::calloc(size != 0 ? size : 1, 1);
    if (block == nullptr) return nullptr;
    try {
        std::lock_guard lock(m_mutex);
        m_pointers.insert(block);
    } catch (const std::bad_alloc&) {
        std::free(block);
        return nullptr;
    }
    return block;
}

int32_t HostHeap::disposePtr(void* p) {
    if (p == nullptr) return 0;
    {
        std::lock_guard lock(m_mutex);
        // Erased before it is freed: after the free, newPtr may get the same address and has to
        // insert it anew.
        if (m_pointers.erase(p) == 0) return QLRT_ERR_NOT_FOUND;
    }
    std::free(p);
    return 0;
}

int64_t HostHeap::liveHandles() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_handles.size());
}

int64_t HostHeap::livePointers() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_pointers.size());
}

} // namespace qlrt
