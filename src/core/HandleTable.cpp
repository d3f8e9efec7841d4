#include "HandleTable.h"

#include "platform/ManagedException.h"

#include <mono/metadata/appdomain.h>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

constexpr std::uint32_t kIndexMask = HandleTable::kCapacity - 1;
constexpr std::uint32_t kDomainMask = (1u << HandleTable::kDomainBits) - 1;
constexpr std::uint32_t kGenerationShift = HandleTable::kIndexBits + HandleTable::kDomainBits;
constexpr std::uint32_t kGenerationValues = (1u << HandleTable::kGenerationBits) - 1; // 0 is never issued

// The generation as the id carries it: 1..255, so no id is ever 0.
std::uint32_t idGeneration(std::uint32_t generation) {
    return (generation - 1) % kGenerationValues + 1;
}

std::int32_t currentDomain() {
    return mono_domain_get_id(mono_domain_get());
}

struct Unpacked {
    std::uint32_t index;
    std::uint32_t domainTag;
    std::uint32_t generation;
};

Unpacked unpack(std::int32_t id) {
    const auto bits = static_cast<std::uint32_t>(id);
    return {bits & kIndexMask, (bits >> HandleTable::kIndexBits) & kDomainMask, bits >> kGenerationShift};
}

std::int32_t pack(std::uint32_t index, std::int32_t domain, std::uint32_t generation) {
    const std::uint32_t bits =
        index | ((static_cast<std::uint32_t>(domain) & kDomainMask) << HandleTable::kIndexBits) |
        (idGeneration(generation) << kGenerationShift);
    return static_cast<std::int32_t>(bits);
}

std::uint32_t gcHandleOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word);
}
std::uint32_t generationOf(std::uint64_t word) {
    const auto generation = static_cast<std::uint32_t>(word >> 32);
    return generation == 0 ? 1 : generation; // a fresh entry starts at generation 1
}

} // namespace

HandleTable& HandleTable::instance() {
    // Never destroyed: host threads may still release ids while the process exits.
    static HandleTable* const table = new HandleTable();
    return *table;
}

HandleTable::Entry* HandleTable::entry(std::uint32_t index) const {
    Entry* segment = m_segments[index >> kSegmentBits].load(std::memory_order_acquire);
    return segment ? &segment[index & (kSegmentSize - 1)] : nullptr;
}

std::uint32_t HandleTable::takeIndex() {
    std::lock_guard lock(m_freeLock);
    if (m_freeCount >= kReuseReserve || (m_size == kCapacity && m_freeCount > 0)) {
        const std::uint32_t index = m_freeHead;
        Entry* e = entry(index);
        m_freeHead = e->next;
        if (m_freeHead == kNone) m_freeTail = kNone;
        --m_freeCount;
        return index;
    }
    if (m_size == kCapacity) return kNone;
    const std::uint32_t index = m_size;
    auto& segment = m_segments[index >> kSegmentBits];
    if (!segment.load(std::memory_order_relaxed))
        segment.store(new Entry[kSegmentSize], std::memory_order_release);
    ++m_size;
    return index;
}

void HandleTable::giveBack(std::uint32_t index) {
    std::lock_guard lock(m_freeLock);
    Entry* e = entry(index);
    e->next = kNone;
    if (m_freeTail == kNone)
        m_freeHead = index;
    else
        entry(m_freeTail)->next = index;
    m_freeTail = index;
    ++m_freeCount;
}

std::int32_t HandleTable::allocate(MonoObject* object) {
    // The GC handle is made before any lock is taken: the runtime may do work of its own in there.
    const std::uint32_t gcHandle = mono_gchandle_new(object, false);
    const std::uint32_t index = takeIndex();
    if (index == kNone) {
        mono_gchandle_free(gcHandle);
        mono::raise(mono_get_exception_out_of_memory());
    }
    Entry* e = entry(index);
    const std::int32_t domain = currentDomain();
    const std::uint32_t generation = generationOf(e->word.load(std::memory_order_relaxed));
    e->domain.store(domain, std::memory_order_relaxed);
    e->word.store((static_cast<std::uint64_t>(generation) << 32) | gcHandle, std::memory_order_release);
    m_live.fetch_add(1, std::memory_order_relaxed);
    return pack(index, domain, generation);
}

HandleTable::Status HandleTable::target(std::int32_t id, MonoObject*& target) const {
    target = nullptr;
    const Unpacked parts = unpack(id);
    const std::int32_t domain = currentDomain();
    Entry* e = entry(parts.index);
    if (!e || parts.generation == 0) return Status::NotLive;
    const std::uint64_t word = e->word.load(std::memory_order_acquire);
    if (gcHandleOf(word) == 0 || idGeneration(generationOf(word)) != parts.generation) return Status::NotLive;
    const std::int32_t owner = e->domain.load(std::memory_order_relaxed);
    if (owner != domain || parts.domainTag != (static_cast<std::uint32_t>(domain) & kDomainMask))
        return Status::OtherDomain;
    // The GC handle was live when the word was read; it cannot be out of the runtime's range, at worst freed
    // (and handed out again) by a concurrent release, which the second read then shows.
    MonoObject* object = mono_gchandle_get_target(gcHandleOf(word));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (e->word.load(std::memory_order_relaxed) != word) return Status::NotLive;
    target = object;
    return Status::Live;
}

HandleTable::Status HandleTable::release(std::int32_t id) {
    const Unpacked parts = unpack(id);
    const std::int32_t domain = currentDomain();
    Entry* e = entry(parts.index);
    if (!e || parts.generation == 0) return Status::NotLive;
    std::uint64_t word = e->word.load(std::memory_order_acquire);
    for (;;) {
        if (gcHandleOf(word) == 0 || idGeneration(generationOf(word)) != parts.generation)
            return Status::NotLive;
        if (e->domain.load(std::memory_order_relaxed) != domain ||
            parts.domainTag != (static_cast<std::uint32_t>(domain) & kDomainMask))
            return Status::OtherDomain;
        const std::uint64_t freed = static_cast<std::uint64_t>(generationOf(word) + 1) << 32;
        if (e->word.compare_exchange_weak(word, freed, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    mono_gchandle_free(gcHandleOf(word));
    m_live.fetch_sub(1, std::memory_order_relaxed);
    giveBack(parts.index);
    return Status::Live;
}

} // namespace ql
