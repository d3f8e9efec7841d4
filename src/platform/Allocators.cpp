/*
 * Hands out zeroed blocks, each behind a header that records its family and size, so that
 * release() can check that a block goes back to the family it came from. Counters per family hold
 * the live blocks and the failures still to be simulated. BSTRs are built on top with a length
 * prefix, and their pointer lies past that prefix, so they must go back through releaseBstr().
 */
#include "Allocators.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ql::alloc {
namespace {

constexpr std::uint32_t kTagBase = 0x514C0000; // "QL"
constexpr std::uint32_t kFreedTag = 0xDEADBEEF;

// The alignment also rounds the size up to a multiple of 16, so the caller's block right after the
// header is 16-byte aligned whenever the header is.
struct alignas(16) BlockHeader {
    std::uint32_t tag;
    std::uint32_t reserved;
    std::size_t size;
};

std::atomic<std::int64_t> g_live[kFamilyCount];
std::atomic<int> g_failNext[kFamilyCount];

std::uint32_t tagOf(Family family) {
    return kTagBase | static_cast<std::uint32_t>(family);
}
int indexOf(Family family) {
    return static_cast<int>(family);
}

bool consumeInjectedFailure(Family family) {
    auto& counter = g_failNext[indexOf(family)];
    int pending = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads the pending count and the loop tests it again, so competing
    // threads use up each simulated failure once and the counter never drops below zero.
    while (pending > 0)
        if (counter.compare_exchange_weak(pending, pending - 1)) return true;
    return false;
}

// Aborts in debug builds. With NDEBUG it returns, and release() then leaves the block allocated
// and still counted as live.
void onWrongFamily() {
#ifndef NDEBUG
    std::abort();
#endif
}

} // namespace

void* allocate(Family family, std::size_t size) noexcept {
    if (consumeInjectedFailure(family)) return nullptr;
    // Without this test the sum with the header size could wrap around to a small allocation.
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    auto* header = static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size));
    if (!header) return nullptr;
    header->tag = tagOf(family);
    header->size = size;
    g_live[indexOf(family)].fetch_add(1, std::memory_order_relaxed);
    return header + 1;
}

void release(Family family, void* block) noexcept {
    if (!block) return;
    auto* header = static_cast<BlockHeader*>(block) - 1;
    if (header->tag != tagOf(family)) {
        onWrongFamily();
        return;
    }
    header->tag = kFreedTag;
    g_live[indexOf(family)].fetch_sub(1, std::memory_order_relaxed);
    std::free(header);
}

char16_t* allocateBstr(std::u16string_view text) noexcept {
    std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * sizeof(char16_t));
    // For "abc" the text has 6 bytes and the block 4 + 6 + 2 = 12: prefix, characters and
    // terminator. The terminator is never written, as the block arrives zeroed.
    auto* block = static_cast<unsigned char*>(allocate(Family::Bstr, sizeof(std::uint32_t) + bytes + 2));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    auto* chars = reinterpret_cast<char16_t*>(block + sizeof(std::uint32_t));
    // An empty view may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (bytes) std::memcpy(chars, text.data(), bytes);
    return chars;
}

void releaseBstr(char16_t* bstr) noexcept {
    if (bstr) release(Family::Bstr, reinterpret_cast<unsigned char*>(bstr) - sizeof(std::uint32_t));
}

std::uint32_t bstrLength(const char16_t* bstr) noexcept {
    if (!bstr) return 0;
    std::uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char*>(bstr) - sizeof(std::uint32_t), sizeof bytes);
    // The prefix counts bytes: 6 gives 3 characters, embedded zeros included.
    return bytes / sizeof(char16_t);
}

std::int64_t liveBlocks(Family family) noexcept {
    return g_live[indexOf(family)].load();
}

void failNextAllocations(Family family, int count) noexcept {
    // Replaces the pending count instead of adding to it; zero cancels what is left.
    g_failNext[indexOf(family)].store(count);
}

} // namespace ql::alloc
