#include "HandleTable.h"

#include "platform/ManagedException.h"

#include <mono/metadata/appdomain.h>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

constexpr std::uint32_t kGenerationMask = HandleTable::kGenerationCount - 1;

std::int32_t currentDomain() {
    return mono_domain_get_id(mono_domain_get());
}

std::uint64_t liveWord(std::uint32_t generation, std::uint32_t gcHandle) {
    return (static_cast<std::uint64_t>(generation) << 32) | gcHandle;
}
std::uint32_t gcHandleOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word);
}
bool sameGeneration(std::uint64_t word, std::uint32_t idGeneration) {
    return ((word >> 32) & kGenerationMask) == idGeneration;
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

// How far the slot's last generation is ahead of the clock: 0..kLead, or -1 when it is not ahead. Only the
// generation's low 32 bits are kept (in the word, which keeps them while the slot is free); they tell the
// lead exactly unless the slot went unissued for 2^31 ticks, and such a slot has issued nothing for far more
// than 2^31 allocations, so taking it as not ahead cannot repeat a recent id.
std::int64_t HandleTable::lead(std::uint32_t index) const {
    const auto generation =
        static_cast<std::uint32_t>(entry(index)->word.load(std::memory_order_relaxed) >> 32);
    const std::int64_t ahead = static_cast<std::int32_t>(generation - static_cast<std::uint32_t>(m_clock));
    return ahead >= 0 && ahead <= static_cast<std::int64_t>(kLead) ? ahead : -1;
}

void HandleTable::append(Queue& queue, std::uint32_t index) {
    entry(index)->next = kNone;
    if (queue.tail == kNone)
        queue.head = index;
    else
        entry(queue.tail)->next = index;
    queue.tail = index;
    ++queue.count;
}

std::uint32_t HandleTable::takeFirst(Queue& queue) {
    const std::uint32_t index = queue.head;
    queue.head = entry(index)->next;
    if (queue.head == kNone) queue.tail = kNone;
    --queue.count;
    return index;
}

void HandleTable::appendAll(Queue& queue, Queue& from) {
    if (from.count == 0) return;
    if (queue.tail == kNone)
        queue.head = from.head;
    else
        entry(queue.tail)->next = from.head;
    queue.tail = from.tail;
    queue.count += from.count;
    from = Queue{};
}

std::uint32_t HandleTable::takeIndex() {
    if (m_free.count >= kReuseReserve || (m_size == kCapacity && m_free.count > 0)) return takeFirst(m_free);
    if (m_size == kCapacity) return kNone;
    const std::uint32_t index = m_size;
    auto& segment = m_segments[index >> kSegmentBits];
    if (!segment.load(std::memory_order_relaxed))
        segment.store(new Entry[kSegmentSize], std::memory_order_release);
    ++m_size;
    return index;
}

void HandleTable::countAllocation() {
    if (--m_untilTick > 0) return;
    m_untilTick = kTick;
    ++m_clock;
    // Every resting slot went to rest at the clock just gone, so every one may be reused from now on.
    appendAll(m_free, m_resting);
}

HandleTable::Issue HandleTable::issue() {
    std::lock_guard lock(m_freeLock);
    const std::uint32_t fresh = m_size; // the index a slot never used before gets
    const std::uint32_t index = takeIndex();
    if (index == kNone) return {kNone, 0};
    // One past the last generation, and never behind the clock.
    const std::int64_t ahead = index == fresh ? -1 : lead(index);
    const auto generation = static_cast<std::uint32_t>(m_clock + static_cast<std::uint64_t>(ahead + 1));
    countAllocation();
    return {index, generation};
}

void HandleTable::giveBack(std::uint32_t index) {
    std::lock_guard lock(m_freeLock);
    append(lead(index) < static_cast<std::int64_t>(kLead) ? m_free : m_resting, index);
}

std::int32_t HandleTable::allocate(MonoObject* object) {
    // The GC handle is made before any lock is taken: the runtime may do work of its own in there.
    const std::uint32_t gcHandle = mono_gchandle_new(object, false);
    const Issue slot = issue();
    if (slot.index == kNone) {
        mono_gchandle_free(gcHandle);
        mono::raise(mono_get_exception_out_of_memory());
    }
    Entry* e = entry(slot.index);
    e->domain.store(currentDomain(), std::memory_order_relaxed);
    e->word.store(liveWord(slot.generation, gcHandle), std::memory_order_release);
    m_live.fetch_add(1, std::memory_order_relaxed);
    return idOf(slot.index, slot.generation);
}

HandleTable::Status HandleTable::target(std::int32_t id, MonoObject*& target) const {
    target = nullptr;
    const std::uint32_t generation = generationOf(id);
    Entry* e = entry(indexOf(id));
    if (!e) return Status::NotLive;
    const std::uint64_t word = e->word.load(std::memory_order_acquire);
    if (gcHandleOf(word) == 0 || !sameGeneration(word, generation)) return Status::NotLive;
    if (e->domain.load(std::memory_order_relaxed) != currentDomain()) return Status::OtherDomain;
    // The GC handle was live when the word was read; it cannot be out of the runtime's range, at worst freed
    // (and handed out again) by a concurrent release, which the second read then shows.
    MonoObject* object = mono_gchandle_get_target(gcHandleOf(word));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (e->word.load(std::memory_order_relaxed) != word) return Status::NotLive;
    target = object;
    return Status::Live;
}

HandleTable::Status HandleTable::release(std::int32_t id) {
    const std::uint32_t generation = generationOf(id);
    Entry* e = entry(indexOf(id));
    if (!e) return Status::NotLive;
    const std::int32_t domain = currentDomain();
    std::uint64_t word = e->word.load(std::memory_order_acquire);
    for (;;) {
        if (gcHandleOf(word) == 0 || !sameGeneration(word, generation)) return Status::NotLive;
        if (e->domain.load(std::memory_order_relaxed) != domain) return Status::OtherDomain;
        // The generation stays in the word, so a reader holding the old word sees the change.
        const std::uint64_t freed = word & ~std::uint64_t{0xFFFFFFFFu};
        if (e->word.compare_exchange_weak(word, freed, std::memory_order_acq_rel, std::memory_order_acquire))
            break;
    }
    mono_gchandle_free(gcHandleOf(word));
    m_live.fetch_sub(1, std::memory_order_relaxed);
    giveBack(indexOf(id));
    return Status::Live;
}

} // namespace ql
