#pragma once
// The process's table of object handles. The runtime's own GC handle values cannot be handed to the host:
// resolving a value that was never allocated aborts the process, and a freed value comes back with the next
// allocation for another object. So the host gets ids of this table instead, each live entry holding one
// strong GC handle and the domain that owns it. A stale, made-up or foreign id is answered with a status,
// never a crash or another object.
//
// Id layout: bits 0..11 a bucket, bits 12..31 the low 20 bits of a generation of that bucket (so the sign bit
// is a generation bit). The owning domain lives in the entry, not in the id: every bit of the id is needed
// for the guarantee below. The id names a bucket and a generation, not an entry. A bucket holds up to
// kBucketCapacity objects, kInline of them in a cache line of its own and the rest in overflow runs made as
// the bucket first needs them; an object stays in the entry it was given, and a lookup finds it among its
// bucket's entries by generation (in the runs, a tag byte per entry picks the ones worth comparing). So an
// object held for long takes one entry out of use, not its bucket's ids, and the few buckets that wide
// generations leave room for keep issuing however many objects live: were an entry named in the id, objects
// held for long would stop the entries whose ids churn relies on.
//
// Guarantee: once issued, an id is not issued again before 2^31 further allocations, whatever the pattern
// of allocations and releases, and 0 is never issued. A bucket issues strictly rising generations (32 bits of
// them are kept, in the bucket and in each entry's word), so its id repeats only once the generation has
// risen by 2^20. Generations are paced by a clock that ticks after every kTick allocations: a bucket is
// issued a generation no lower than the clock and no more than kLead above it, and rests until the next tick
// when it would be further ahead. Allocation n (counted from 0) sees the clock at 1 + floor(n / kTick), so
// between an id's issue at n and again at m the clock rose by at least 2^20 - kLead, and
// m - n > (2^20 - 1 - kLead) * kTick >= 2^31. Two rules keep ids apart besides: a bucket whose generation
// has reached 2^20 skips a generation whose id is still live in it (an object held for 2^31 allocations), and
// bucket 0 skips the generations whose id is 0. Skipping only raises a generation, so the bound stands. A
// refused allocation issues nothing and does not count; with every bucket full or resting the table raises
// OutOfMemoryException rather than repeat an id.
//
// Cost: a bucket used as fast as possible issues kLead + 1 ids from its cache line, then one a tick.
// Sustained churn (one object made and closed again and again) thus cycles through about kTick buckets, some
// 140 KB of entries, and goes on while up to kBuckets - kTick buckets are full of live objects (about 980,000
// objects). A new object goes to a bucket with fewer than kInline live while there is one, so that long-lived
// objects spread kInline a bucket before any bucket needs a run; then to a bucket with a free entry made
// already; only when no bucket that may issue has one does a bucket make a new run. The table thus holds
// about as many entries as objects were ever live at once, and keeps them.
//
// Allocation and release take one short spin lock (the bucket lists); lookup takes none.
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "SpinLock.h"

#include <mono/metadata/object.h>

namespace ql {

class HandleTable {
  public:
    enum class Status { Live, NotLive, OtherDomain };

    static constexpr unsigned kBucketBits = 12;
    static constexpr unsigned kGenerationBits = 32 - kBucketBits;
    static constexpr std::uint32_t kBuckets = 1u << kBucketBits;
    static constexpr std::uint64_t kGenerationCount = std::uint64_t{1} << kGenerationBits;
    static constexpr std::uint32_t kInline = 3;           // entries in a bucket's own cache line
    static constexpr std::uint32_t kBucketCapacity = 512; // live objects a bucket holds
    static constexpr std::uint32_t kCapacity = kBuckets * kBucketCapacity;
    // How far a bucket's generation may run ahead of the clock, and the allocations per tick that this leaves
    // for the guarantee.
    static constexpr std::uint64_t kLead = (1u << 16) - 1;
    static constexpr std::uint64_t kTick =
        ((std::uint64_t{1} << 31) + (kGenerationCount - 1 - kLead) - 1) / (kGenerationCount - 1 - kLead);
    static_assert((kGenerationCount - 1 - kLead) * kTick >= (std::uint64_t{1} << 31), "2^31 allocations");
    static_assert(kLead < (std::uint64_t{1} << 31), "a lead is told from 32 bits of generation");
    // Churn takes a generation from kTick buckets a tick; the others may be full without stopping it.
    static_assert(kBuckets - kTick > kBuckets / 3, "churn leaves more than a third of the buckets spare");
    static_assert(kCapacity >= (1u << 21), "room for 2^21 live objects");

    // The id of a bucket's generation (only its low kGenerationBits count), and the parts of an id.
    static constexpr std::int32_t idOf(std::uint32_t bucket, std::uint64_t generation) {
        const auto high = static_cast<std::uint32_t>(generation & (kGenerationCount - 1)) << kBucketBits;
        return static_cast<std::int32_t>((bucket & (kBuckets - 1)) | high);
    }
    static constexpr std::uint32_t bucketOf(std::int32_t id) {
        return static_cast<std::uint32_t>(id) & (kBuckets - 1);
    }
    static constexpr std::uint32_t generationOf(std::int32_t id) {
        return static_cast<std::uint32_t>(id) >> kBucketBits;
    }

    static HandleTable& instance();

    // A new id holding `object` (not null) for the current domain. Raises OutOfMemoryException when no bucket
    // can issue one.
    std::int32_t allocate(MonoObject* object);
    // The object of a live id of the current domain into `target`.
    Status target(std::int32_t id, MonoObject*& target) const;
    // Ends a live id of the current domain; nothing happens otherwise.
    Status release(std::int32_t id);

    // Ids now live, over all domains.
    std::int64_t live() const { return m_live.load(std::memory_order_relaxed); }
    // Entries made so far, the table's size in 16-byte entries: kInline for every bucket opened, plus those
    // of every overflow run.
    std::uint32_t slotsInUse() const { return m_slotsInUse.load(std::memory_order_relaxed); }

  private:
    static constexpr std::uint32_t kSegmentBuckets = 64;
    static constexpr std::uint32_t kSegmentCount = kBuckets / kSegmentBuckets;
    static constexpr std::uint32_t kOverflowEntries = kBucketCapacity - kInline;
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    // List heads among the bucket numbers. Buckets that may issue: with fewer than kInline live (open); with
    // more and a free entry already made (spare); with more and every entry made in use, so that the next
    // object needs a new run (crowded). And buckets that may issue after the next tick (resting).
    static constexpr std::uint32_t kOpen = kBuckets;
    static constexpr std::uint32_t kSpare = kBuckets + 1;
    static constexpr std::uint32_t kCrowded = kBuckets + 2;
    static constexpr std::uint32_t kResting = kBuckets + 3;
    static constexpr std::uint32_t kNowhere = kBuckets + 4; // full, or never opened

    struct Entry {
        // Low 32 bits of the generation in the high half, GC handle in the low half (0 while free). One word,
        // so a reader sees both from the same moment and can tell afterwards whether anything changed.
        std::atomic<std::uint64_t> word{0};
        std::atomic<std::int32_t> domain{-1};
        std::uint32_t next = kNone; // free overflow entries of the bucket, under m_lock
    };
    static_assert(sizeof(Entry) == 16);

    struct Run;
    // A bucket's own cache line: its first entries and its overflow runs, so that a lookup of an id whose
    // bucket has none reads one line.
    struct alignas(64) Block {
        Entry entries[kInline];
        std::atomic<Run*> runs{nullptr};
    };
    static_assert(sizeof(Block) == 64, "one cache line a bucket");

    // A run of a bucket's overflow entries with their tags: the low 8 bits of each entry's generation, eight
    // to a word, written before the entry's word, so whoever may see the word live sees its tag too. A
    // bucket's runs hold kFirstRun, 2 * kFirstRun, ... entries (the last the rest), each made when the one
    // before is full: a bucket has room for about twice the objects it has ever held at once.
    struct Run {
        std::atomic<std::uint64_t>* tags;
        Entry* entries;
        std::uint32_t first; // overflow index of entries[0]
        std::uint32_t size;
        std::atomic<Run*> next{nullptr};
    };
    template <std::uint32_t Size> struct SizedRun;
    static constexpr std::uint32_t kFirstRun = 4;
    static constexpr std::uint32_t kRuns = 7;
    // Run k begins at overflow index kFirstRun * (2^k - 1); the last holds what is left.
    static constexpr std::uint32_t kLastRunStart = kFirstRun * ((1u << (kRuns - 1)) - 1);
    static_assert(kOverflowEntries - kLastRunStart >= kFirstRun << (kRuns - 1), "the runs hold the rest");
    static constexpr std::uint32_t runSize(std::size_t level) {
        return level + 1 < kRuns ? kFirstRun << level : kOverflowEntries - kLastRunStart;
    }
    static constexpr bool startsRun(std::uint32_t overflowIndex) {
        return overflowIndex <= kLastRunStart && overflowIndex % kFirstRun == 0 &&
               std::has_single_bit(overflowIndex / kFirstRun + 1);
    }
    // One past the last overflow index of the run holding `overflowIndex`.
    static constexpr std::uint32_t runEnd(std::uint32_t overflowIndex) {
        const auto level = static_cast<std::uint32_t>(std::bit_width(overflowIndex / kFirstRun + 1)) - 1;
        return level + 1 < kRuns ? kFirstRun * ((2u << level) - 1) : kOverflowEntries;
    }

    struct Segment {
        Block blocks[kSegmentBuckets];
    };

    // What is known of a bucket under m_lock.
    struct Bucket {
        std::uint32_t generation = 0; // low 32 bits of the last generation issued
        std::uint32_t overflowFree = kNone;
        std::uint16_t live = 0;
        std::uint16_t overflowUsed = 0;
        std::uint16_t list = kNowhere; // the list it is in, resting counted as open
        std::uint8_t inlineUsed = 0;   // bit i: inline entry i holds an object
        bool wrapped = false;          // its generation has reached 2^20, so its ids may meet live ones
    };

    struct Link {
        std::uint16_t prev;
        std::uint16_t next;
    };
    static_assert(kNowhere <= 0xFFFF && kBucketCapacity <= 0xFFFF, "16-bit links and counts");

    struct Found {
        Entry* entry = nullptr;
        std::uint64_t word = 0;
        std::uint32_t index = 0;
    };

    HandleTable();
    Found find(std::uint32_t bucket, std::uint32_t generation) const;
    Found findInRuns(Run* run, std::uint32_t generation) const;
    Block& block(std::uint32_t bucket) const;
    Entry* entry(std::uint32_t bucket, std::uint32_t index) const;
    Run* runOf(std::uint32_t bucket, std::uint32_t overflowIndex) const;
    Entry* overflowEntry(std::uint32_t bucket, std::uint32_t overflowIndex) const;
    void newRun(std::uint32_t bucket, std::uint32_t first);
    void writeTag(std::uint32_t bucket, std::uint32_t overflowIndex, std::uint32_t generation);

    void unlink(std::uint32_t bucket);
    void append(std::uint32_t list, std::uint32_t bucket);
    void moveTo(std::uint32_t list, std::uint32_t bucket);
    void appendAll(std::uint32_t list, std::uint32_t from);
    bool isEmpty(std::uint32_t list) const { return m_links[list].next == list; }

    std::int64_t lead(std::uint32_t bucket) const;
    bool clashes(std::uint32_t bucket, std::uint32_t generation) const;
    bool nextGeneration(std::uint32_t bucket, std::uint32_t& generation) const;
    std::uint32_t openFresh();
    std::uint32_t pickBucket();
    std::uint32_t takeEntry(std::uint32_t bucket);
    std::uint32_t listFor(std::uint32_t bucket) const;
    void place(std::uint32_t bucket);
    void countAllocation();
    void countLive(std::int64_t change);
    std::int32_t issue(std::uint32_t gcHandle, std::int32_t domain);
    void giveBack(std::uint32_t bucket, std::uint32_t index);

    std::atomic<Segment*> m_segments[kSegmentCount]{};
    // Over the bucket lists: held for a few dozen instructions, and for an allocation when a bucket first
    // needs memory.
    SpinLock m_lock;
    Bucket m_buckets[kBuckets];
    Link m_links[kNowhere];
    std::uint32_t m_opened = 0; // buckets ever used; the next one opened is this one
    // Starts at 1, so that small values such as 1 (bucket 1, generation 0) are not among the first ids
    // issued.
    std::uint64_t m_clock = 1;
    std::uint64_t m_untilTick = kTick; // allocations

    std::atomic<std::int64_t> m_live{0}; // written under m_lock
    std::atomic<std::uint32_t> m_slotsInUse{0};
};

} // namespace ql
