// Handles and pointer blocks of the reference host, with the allocation-failure injection that tests use.
#pragma once

#include "qlrt.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace qlrt {

class HostHeap {
  public:
    enum class Fill { Pattern, Zero };

    // Byte written into blocks that are not cleared: non-zero, so code that wrongly expects zeroes fails.
    static constexpr uint8_t kFillByte = 0xA5;

    // Null when out of memory or an injected failure is due.
    UHandle newHandle(uint32_t size, Fill fill);
    // 0, QLRT_ERR_ARG, QLRT_ERR_NOT_FOUND or QLRT_ERR_MEMORY; the handle is untouched on failure.
    int32_t resize(UHandle h, uint32_t size, Fill fill);
    // 0 or QLRT_ERR_NOT_FOUND; null is 0.
    int32_t dispose(UHandle h);
    int32_t sizeOf(UHandle h, uint32_t* size) const;

    void* newPtr(uint32_t size);
    int32_t disposePtr(void* p);

    void failNext(int32_t n) { m_failNext.store(n > 0 ? n : 0); }
    // True, consuming one, when an injected failure is due: for other allocations that share the count.
    bool takeInjectedFailure();

    int64_t liveHandles() const;
    int64_t livePointers() const;

  private:
    // The handle is the address of 'block', so the record can be found from the handle alone. Owns the block.
    struct MasterPointer {
        uint8_t* block = nullptr;
        uint32_t size = 0;

        MasterPointer() = default;
        MasterPointer(const MasterPointer&) = delete;
        MasterPointer& operator=(const MasterPointer&) = delete;
        ~MasterPointer();
    };

    // Records of disposed handles are kept a while before their memory goes back: a handle made right after
    // would otherwise often get the disposed one's address, and a stale handle would name the new block.
    static constexpr std::size_t kRetiredRecords = 1024;

    mutable std::mutex m_mutex;
    std::unordered_map<UHandle, std::unique_ptr<MasterPointer>> m_handles;
    std::deque<std::unique_ptr<MasterPointer>> m_retired;
    std::unordered_set<void*> m_pointers;
    std::atomic<int32_t> m_failNext{0};
};

} // namespace qlrt
