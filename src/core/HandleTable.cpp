#include "HandleTable.h"

#include "platform/ManagedException.h"

#include <bit>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/exception.h>
#include <utility>

namespace ql {
namespace {

constexpr std::uint32_t kGenerationMask = HandleTable::kGenerationCount - 1;
constexpr std::uint64_t kEveryByte = 0x0101010101010101u;

std::int32_t currentDomain() {
    return mono_domain_get_id(mono_domain_get());
}

std::uint64_t liveWord(std::uint32_t generation, std::uint32_t gcHandle) {
    return (static_cast<std::uint64_t>(generation) << 32) | gcHandle;
}
std::uint32_t gcHandleOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word);
}
// A live word of the id's generation (its low kGenerationBits).
bool holds(std::uint64_t word, std::uint32_t idGeneration) {
    return gcHandleOf(word) != 0 && ((word >> 32) & kGenerationMask) == idGeneration;
}
std::uint8_t tagOf(std::uint32_t generation) {
    return static_cast<std::uint8_t>(generation);
}
// A high bit in every byte of `tags` equal to `tag` (and perhaps in some bytes above one that is: candidates
// only, each checked against its entry).
std::uint64_t bytesEqual(std::uint64_t tags, std::uint8_t tag) {
    const std::uint64_t x = tags ^ (tag * kEveryByte);
    return (x - kEveryByte) & ~x & (kEveryByte << 7);
}

} // namespace

HandleTable& HandleTable::instance() {
    // Never destroyed: host threads may still release ids while the process exits.
    static HandleTable* const table = new HandleTable();
    return *table;
}

HandleTable::HandleTable() {
    for (std::uint32_t list : {kOpen, kSpare, kCrowded, kResting})
        m_links[list] = {static_cast<std::uint16_t>(list), static_cast<std::uint16_t>(list)};
}

// The live entry of the bucket holding the id's generation, if any. Entries never move, so one pass finds an
// id that stays live throughout. Inlined into the lookups: most ids, live or not, are settled by the bucket's
// own line.
[[gnu::always_inline]] inline HandleTable::Found HandleTable::find(std::uint32_t bucket,
                                                                   std::uint32_t generation) const {
    Segment* segment = m_segments[bucket / kSegmentBuckets].load(std::memory_order_acquire);
    if (!segment) return {};
    Block& block = segment->blocks[bucket % kSegmentBuckets];
    for (std::uint32_t i = 0; i < kInline; ++i) {
        const std::uint64_t word = block.entries[i].word.load(std::memory_order_acquire);
        if (holds(word, generation)) return {&block.entries[i], word, i};
    }
    Run* runs = block.runs.load(std::memory_order_acquire);
    return runs ? findInRuns(runs, generation) : Found{};
}

// The scan of the overflow runs. Entries not yet handed out have a word of 0: scanning them finds nothing.
[[gnu::noinline]] HandleTable::Found HandleTable::findInRuns(Run* run, std::uint32_t generation) const {
    for (; run; run = run->next.load(std::memory_order_acquire)) {
        for (std::uint32_t group = 0; group * 8 < run->size; ++group) {
            std::uint64_t candidates =
                bytesEqual(run->tags[group].load(std::memory_order_acquire), tagOf(generation));
            for (; candidates; candidates &= candidates - 1) {
                const std::uint32_t offset = group * 8 + std::countr_zero(candidates) / 8;
                if (offset >= run->size) continue;
                Entry* e = &run->entries[offset];
                const std::uint64_t word = e->word.load(std::memory_order_acquire);
                if (holds(word, generation)) return {e, word, kInline + run->first + offset};
            }
        }
    }
    return {};
}

// The line of a bucket opened already, for its writers.
HandleTable::Block& HandleTable::block(std::uint32_t bucket) const {
    return m_segments[bucket / kSegmentBuckets]
        .load(std::memory_order_relaxed)
        ->blocks[bucket % kSegmentBuckets];
}

HandleTable::Entry* HandleTable::entry(std::uint32_t bucket, std::uint32_t index) const {
    return index < kInline ? &block(bucket).entries[index] : overflowEntry(bucket, index - kInline);
}

HandleTable::Run* HandleTable::runOf(std::uint32_t bucket, std::uint32_t overflowIndex) const {
    Run* run = block(bucket).runs.load(std::memory_order_relaxed);
    while (overflowIndex >= run->first + run->size)
        run = run->next.load(std::memory_order_relaxed);
    return run;
}

HandleTable::Entry* HandleTable::overflowEntry(std::uint32_t bucket, std::uint32_t overflowIndex) const {
    Run* run = runOf(bucket, overflowIndex);
    return &run->entries[overflowIndex - run->first];
}

void HandleTable::writeTag(std::uint32_t bucket, std::uint32_t overflowIndex, std::uint32_t generation) {
    Run* run = runOf(bucket, overflowIndex);
    const std::uint32_t offset = overflowIndex - run->first;
    auto& tags = run->tags[offset / 8];
    const unsigned shift = offset % 8 * 8;
    const std::uint64_t others = tags.load(std::memory_order_relaxed) & ~(std::uint64_t{0xFF} << shift);
    tags.store(others | std::uint64_t{tagOf(generation)} << shift, std::memory_order_release);
}

template <std::uint32_t Size> struct HandleTable::SizedRun : Run {
    std::atomic<std::uint64_t> tagWords[(Size + 7) / 8]{};
    Entry slots[Size];
    explicit SizedRun(std::uint32_t first) : Run{tagWords, slots, first, Size} {}
};

// The bucket's next run, starting at overflow index `first`, linked after its last one.
void HandleTable::newRun(std::uint32_t bucket, std::uint32_t first) {
    const auto level = static_cast<std::size_t>(std::countr_zero(first / kFirstRun + 1));
    // The run of that level, its size fixed at compile time.
    const auto make = [&]<std::size_t... Level>(std::index_sequence<Level...>) {
        Run* made = nullptr;
        ((made = level == Level ? static_cast<Run*>(new SizedRun<runSize(Level)>(first)) : made), ...);
        return made;
    };
    Run* run = make(std::make_index_sequence<kRuns>{});
    std::atomic<Run*>* link = &block(bucket).runs;
    while (Run* last = link->load(std::memory_order_relaxed))
        link = &last->next;
    link->store(run, std::memory_order_release);
    m_slotsInUse.fetch_add(run->size, std::memory_order_relaxed);
}

// Doubly linked lists through m_links, each with its head among the bucket numbers.
void HandleTable::unlink(std::uint32_t bucket) {
    Link& link = m_links[bucket];
    m_links[link.prev].next = link.next;
    m_links[link.next].prev = link.prev;
}

void HandleTable::append(std::uint32_t list, std::uint32_t bucket) {
    const std::uint16_t last = m_links[list].prev;
    m_links[bucket] = {last, static_cast<std::uint16_t>(list)};
    m_links[last].next = static_cast<std::uint16_t>(bucket);
    m_links[list].prev = static_cast<std::uint16_t>(bucket);
    // Resting ones join the open list at the next tick, all at once: they count as open from now on.
    m_buckets[bucket].list = static_cast<std::uint16_t>(list == kResting ? kOpen : list);
}

void HandleTable::moveTo(std::uint32_t list, std::uint32_t bucket) {
    if (m_buckets[bucket].list != kNowhere) unlink(bucket);
    if (list == kNowhere)
        m_buckets[bucket].list = kNowhere;
    else
        append(list, bucket);
}

void HandleTable::appendAll(std::uint32_t list, std::uint32_t from) {
    if (isEmpty(from)) return;
    const Link chain = m_links[from];
    const std::uint16_t last = m_links[list].prev;
    m_links[last].next = chain.next;
    m_links[chain.next].prev = last;
    m_links[chain.prev].next = static_cast<std::uint16_t>(list);
    m_links[list].prev = chain.prev;
    m_links[from] = {static_cast<std::uint16_t>(from), static_cast<std::uint16_t>(from)};
}

// How far the bucket's last generation is ahead of the clock: 0..kLead, or -1 when it is not ahead. Only the
// generation's low 32 bits are kept; they tell the lead exactly unless the bucket went unissued for 2^31
// ticks, and such a bucket has issued nothing for far more than 2^31 allocations, so taking it as not ahead
// cannot repeat a recent id.
std::int64_t HandleTable::lead(std::uint32_t bucket) const {
    const std::uint32_t generation = m_buckets[bucket].generation;
    const std::int64_t ahead = static_cast<std::int32_t>(generation - static_cast<std::uint32_t>(m_clock));
    return ahead >= 0 && ahead <= static_cast<std::int64_t>(kLead) ? ahead : -1;
}

// Whether the bucket must skip the generation: its id would be 0, or is still live in the bucket. The latter
// needs a generation that has come round, which takes 2^20 generations of the bucket; until then every one
// has distinct low bits and the search is spared.
bool HandleTable::clashes(std::uint32_t bucket, std::uint32_t generation) const {
    const std::uint32_t idGeneration = generation & kGenerationMask;
    if (bucket == 0 && idGeneration == 0) return true;
    const bool cameRound = m_buckets[bucket].wrapped || generation >= kGenerationCount;
    return cameRound && find(bucket, idGeneration).entry;
}

// One past the bucket's last generation and never behind the clock, past any that clash; false when that is
// further ahead than the lead allows.
bool HandleTable::nextGeneration(std::uint32_t bucket, std::uint32_t& generation) const {
    const std::int64_t ahead = lead(bucket);
    const auto clock = static_cast<std::uint32_t>(m_clock);
    std::uint32_t next = ahead >= 0 ? m_buckets[bucket].generation + 1 : clock;
    while (clashes(bucket, next))
        ++next;
    if (static_cast<std::int32_t>(next - clock) > static_cast<std::int64_t>(kLead)) return false;
    generation = next;
    return true;
}

std::uint32_t HandleTable::openFresh() {
    const std::uint32_t bucket = m_opened++;
    auto& segment = m_segments[bucket / kSegmentBuckets];
    if (!segment.load(std::memory_order_relaxed)) segment.store(new Segment(), std::memory_order_release);
    append(kOpen, bucket);
    m_slotsInUse.fetch_add(kInline, std::memory_order_relaxed);
    return bucket;
}

// The bucket to issue from: the first open one, else one never used, else the first spare one, else the first
// crowded one. The first stays first while it can issue, so that a burst of allocations stays in one cache
// line; a spare bucket goes before a crowded one, so that the table makes a new run only when the entries it
// has made are all in use (or resting). An open bucket that has become spare or crowded while it rested moves
// to its list here.
std::uint32_t HandleTable::pickBucket() {
    for (std::uint32_t bucket = m_links[kOpen].next; bucket != kOpen; bucket = m_links[kOpen].next) {
        const std::uint32_t list = listFor(bucket);
        if (list == kOpen) return bucket;
        moveTo(list, bucket);
    }
    if (m_opened < kBuckets) return openFresh();
    for (std::uint32_t list : {kSpare, kCrowded})
        if (!isEmpty(list)) return m_links[list].next;
    return kNone;
}

// A free entry of a bucket that is not full: an inline one first.
std::uint32_t HandleTable::takeEntry(std::uint32_t bucket) {
    Bucket& b = m_buckets[bucket];
    if (b.inlineUsed != (1u << kInline) - 1) {
        const auto index = static_cast<std::uint32_t>(std::countr_one(b.inlineUsed));
        b.inlineUsed |= static_cast<std::uint8_t>(1u << index);
        return index;
    }
    if (b.overflowFree != kNone) {
        const std::uint32_t index = b.overflowFree;
        b.overflowFree = overflowEntry(bucket, index)->next;
        return kInline + index;
    }
    const std::uint32_t index = b.overflowUsed++;
    if (startsRun(index)) newRun(bucket, index);
    return kInline + index;
}

// The list a bucket belongs in now: none when full, resting at the end of its lead, else by the room it has.
std::uint32_t HandleTable::listFor(std::uint32_t bucket) const {
    const Bucket& b = m_buckets[bucket];
    if (b.live == kBucketCapacity) return kNowhere;
    if (lead(bucket) == static_cast<std::int64_t>(kLead)) return kResting;
    if (b.live < kInline) return kOpen;
    const bool inlineFree = b.inlineUsed != (1u << kInline) - 1;
    const bool runFree =
        b.overflowFree != kNone || (b.overflowUsed > 0 && b.overflowUsed < runEnd(b.overflowUsed - 1));
    return inlineFree || runFree ? kSpare : kCrowded;
}

// Puts the bucket in its list after an issue or a release; one already there keeps its place (one due to rest
// may be resting already: it goes to the back).
void HandleTable::place(std::uint32_t bucket) {
    const std::uint32_t list = listFor(bucket);
    if (list == kResting || list != m_buckets[bucket].list) moveTo(list, bucket);
}

// Under m_lock, so a plain store serves: readers only load.
void HandleTable::countLive(std::int64_t change) {
    m_live.store(m_live.load(std::memory_order_relaxed) + change, std::memory_order_relaxed);
}

void HandleTable::countAllocation() {
    if (--m_untilTick > 0) return;
    m_untilTick = kTick;
    ++m_clock;
    // Every resting bucket went to rest at the clock just gone, so every one may issue from now on (one whose
    // next generation clashes goes back to rest when it is picked).
    appendAll(kOpen, kResting);
}

// Issues an id for the GC handle and publishes its entry; 0 when no bucket can issue one.
std::int32_t HandleTable::issue(std::uint32_t gcHandle, std::int32_t domain) {
    std::lock_guard lock(m_lock);
    for (;;) {
        const std::uint32_t bucket = pickBucket();
        if (bucket == kNone) return 0;
        std::uint32_t generation = 0;
        if (!nextGeneration(bucket, generation)) {
            moveTo(kResting, bucket);
            continue;
        }
        const std::uint32_t index = takeEntry(bucket);
        if (index >= kInline) writeTag(bucket, index - kInline, generation);
        Entry* e = entry(bucket, index);
        e->domain.store(domain, std::memory_order_relaxed);
        e->word.store(liveWord(generation, gcHandle), std::memory_order_release);
        Bucket& b = m_buckets[bucket];
        b.generation = generation;
        b.wrapped = b.wrapped || generation >= kGenerationCount;
        ++b.live;
        countLive(+1);
        place(bucket);
        countAllocation();
        return idOf(bucket, generation);
    }
}

void HandleTable::giveBack(std::uint32_t bucket, std::uint32_t index) {
    std::lock_guard lock(m_lock);
    Bucket& b = m_buckets[bucket];
    if (index < kInline) {
        b.inlineUsed &= static_cast<std::uint8_t>(~(1u << index));
    } else {
        entry(bucket, index)->next = b.overflowFree;
        b.overflowFree = index - kInline;
    }
    --b.live;
    countLive(-1);
    place(bucket);
}

std::int32_t HandleTable::allocate(MonoObject* object) {
    // The GC handle is made before the lock is taken: the runtime may do work of its own in there.
    const std::uint32_t gcHandle = mono_gchandle_new(object, false);
    const std::int32_t id = issue(gcHandle, currentDomain());
    if (id == 0) {
        mono_gchandle_free(gcHandle);
        mono::raise(mono_get_exception_out_of_memory());
    }
    return id;
}

HandleTable::Status HandleTable::target(std::int32_t id, MonoObject*& target) const {
    target = nullptr;
    const Found found = find(bucketOf(id), generationOf(id));
    if (!found.entry) return Status::NotLive;
    if (found.entry->domain.load(std::memory_order_relaxed) != currentDomain()) return Status::OtherDomain;
    // The GC handle was live when the word was read; it cannot be out of the runtime's range, at worst freed
    // (and handed out again) by a concurrent release, which the second read then shows.
    MonoObject* object = mono_gchandle_get_target(gcHandleOf(found.word));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (found.entry->word.load(std::memory_order_relaxed) != found.word) return Status::NotLive;
    target = object;
    return Status::Live;
}

HandleTable::Status HandleTable::release(std::int32_t id) {
    const std::uint32_t generation = generationOf(id);
    const Found found = find(bucketOf(id), generation);
    if (!found.entry) return Status::NotLive;
    const std::int32_t domain = currentDomain();
    std::uint64_t word = found.word;
    for (;;) {
        if (!holds(word, generation)) return Status::NotLive;
        if (found.entry->domain.load(std::memory_order_relaxed) != domain) return Status::OtherDomain;
        // The generation stays in the word, so a reader holding the old word sees the change.
        const std::uint64_t freed = word & ~std::uint64_t{0xFFFFFFFFu};
        if (found.entry->word.compare_exchange_weak(word, freed, std::memory_order_acq_rel,
                                                    std::memory_order_acquire))
            break;
    }
    mono_gchandle_free(gcHandleOf(word));
    giveBack(bucketOf(id), found.index);
    return Status::Live;
}

} // namespace ql
