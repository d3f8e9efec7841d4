#pragma once
// The four allocator families of memory that crosses to the host. Each releases only its own blocks:
// a block carries its family's tag, and a block given to another family's release aborts in debug builds
// (release builds leave it alone rather than corrupt a heap).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ql::alloc {

enum class Family : std::uint32_t {
    CrtHeap,   // native records, arrays of pointers, flags and values
    CoTaskMem, // texts inside records; single texts handed out
    GlobalMem, // process global memory
    Bstr,      // COM strings: UTF-16 with their byte length in front
};
inline constexpr int kFamilyCount = 4;

// A zero-filled block of `size` bytes (0 gives a valid, releasable block); null when memory is exhausted.
void* allocate(Family family, std::size_t size) noexcept;

// Releases a block of this family; null is ignored.
void release(Family family, void* block) noexcept;

// A BSTR copy of `text`; null when memory is exhausted.
char16_t* allocateBstr(std::u16string_view text) noexcept;
void releaseBstr(char16_t* bstr) noexcept;
// UTF-16 units stored with the BSTR; 0 for null.
std::uint32_t bstrLength(const char16_t* bstr) noexcept;

// Blocks of the family now allocated and not released.
std::int64_t liveBlocks(Family family) noexcept;

// Makes the next `count` allocations of the family fail, as exhausted memory would.
void failNextAllocations(Family family, int count) noexcept;

} // namespace ql::alloc
