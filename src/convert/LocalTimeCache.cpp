#include "LocalTimeCache.h"

#include "PlainBox.h"

#include "core/PerDomain.h"
#include "platform/Managed.h"

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include <mono/metadata/class.h>

// Exported by the runtime, missing from its installed headers: the static fields of a class in one domain.
extern "C" void* mono_vtable_get_static_field_data(MonoVTable* vtable);

namespace ql {
namespace {

using mono::Method;

const Method kFromFileTime{"mscorlib", "System", "DateTime", "FromFileTime(long)"};
const Method kToFileTime{"mscorlib", "System", "DateTime", "ToFileTime()"};

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerHour = 3600 * kTicksPerSecond;
// 0001-01-01 to 1601-01-01, the start of file times.
constexpr std::int64_t kFileTimeOffset = 504'911'232'000'000'000;
constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999; // 9999-12-31 23:59:59.9999999
constexpr std::int64_t kMaxFileTime = kMaxTicks - kFileTimeOffset;
// Near either end of DateTime's range the runtime clamps what it computes: no hour there is kept.
constexpr std::int64_t kEdge = 48 * kTicksPerHour;
// A DateTime's 64 bits: the kind in the top two (unspecified, UTC, local, local in the repeated hour's
// first pass), the ticks below.
constexpr std::uint64_t kTicksMask = 0x3FFF'FFFF'FFFF'FFFF;
constexpr int kKindShift = 62;
// Zone data seen per domain before this stops keeping anything there, as a bound on what it holds.
constexpr std::size_t kMaxZonesPerDomain = 64;
// FieldAttributes.Static of the metadata tables (not in the embedding headers).
constexpr std::uint32_t kFieldStatic = 0x0010;

// What the runtime looks like to this cache, checked once: DateTime is its 64-bit data alone, and the zone
// data sits in one static field that ClearCachedData replaces. Anything else: every value goes to the
// runtime.
struct RuntimeFacts {
    MonoClass* dateTime = nullptr;
    MonoClass* timeZoneInfo = nullptr;
    MonoClassField* zoneData = nullptr;
    bool usable = false;

    RuntimeFacts() {
        dateTime = kFromFileTime.owner();
        timeZoneInfo = mono_class_from_name(mono_get_corlib(), "System", "TimeZoneInfo");
        if (!dateTime || !timeZoneInfo) return;
        std::uint32_t align = 0;
        MonoClassField* data = mono_class_get_field_from_name(dateTime, "_dateData");
        zoneData = mono_class_get_field_from_name(timeZoneInfo, "s_cachedData");
        usable = data && zoneData && mono_class_value_size(dateTime, &align) == 8 &&
                 mono_field_get_offset(data) == static_cast<std::uint32_t>(sizeof(MonoObject)) &&
                 mono_type_get_type(mono_field_get_type(data)) == MONO_TYPE_U8 &&
                 (mono_field_get_flags(zoneData) & kFieldStatic) != 0;
    }
};

const RuntimeFacts& facts() {
    static const RuntimeFacts kFacts;
    return kFacts;
}

// One zone data object seen in a domain, held by a strong handle so that no later object can be taken for
// it. Kept for the process, as threads may still compare against it (at most kMaxZonesPerDomain a domain).
struct ZoneRecord {
    std::uint32_t handle;
};

// The domain's place for zone data, and the zones seen there.
class ZoneWatch {
  public:
    explicit ZoneWatch(MonoDomain* domain) {
        // The domain's static data of a class stays where it is for the domain's life.
        if (MonoVTable* vtable = mono_class_vtable(domain, facts().timeZoneInfo))
            if (auto* statics = static_cast<std::uint8_t*>(mono_vtable_get_static_field_data(vtable)))
                m_slot = reinterpret_cast<MonoObject* volatile*>(statics +
                                                                 mono_field_get_offset(facts().zoneData));
    }

    // The zone data the domain holds now, or null before the runtime has made it.
    MonoObject* current() const { return m_slot ? *m_slot : nullptr; }
    // The record of `data`, made when new; null once the domain has seen too many.
    const ZoneRecord* recordOf(MonoObject* data) {
        std::lock_guard lock(m_lock);
        if (!m_records.empty() && mono_gchandle_get_target(m_records.back()->handle) == data)
            return m_records.back().get();
        if (m_records.size() >= kMaxZonesPerDomain) return nullptr;
        m_records.push_back(std::make_unique<ZoneRecord>(ZoneRecord{mono_gchandle_new(data, false)}));
        return m_records.back().get();
    }

  private:
    MonoObject* volatile* m_slot = nullptr;
    std::mutex m_lock;
    std::vector<std::unique_ptr<ZoneRecord>> m_records;
};

// What the runtime answers over an interval: value + offset, with these kind bits.
struct Answer {
    std::int64_t offset = 0;
    std::uint64_t kind = 0;
    bool operator==(const Answer&) const = default;
};

// One conversion's learnt intervals, keyed by the ticks it starts from.
class Direction {
  public:
    template <typename Probe> std::optional<Answer> answer(std::int64_t ticks, Probe probe) {
        // The runtime reads the last tick before the end of each of its zone rules apart from the ticks
        // before it, also where the clock does not change; rules end on whole seconds, so the last tick of
        // every second is asked of the runtime.
        if (ticks % kTicksPerSecond == kTicksPerSecond - 1) return std::nullopt;
        if (ticks >= m_lo && ticks < m_hi) return m_answer;
        const std::int64_t hour = ticks / kTicksPerHour;
        if (hour == m_refused) return std::nullopt;
        if (hour != m_pending) {
            m_pending = hour;
            return std::nullopt;
        }
        m_pending = -1;
        const std::int64_t lo = hour * kTicksPerHour, hi = lo + kTicksPerHour;
        const std::optional<Answer> first = lo < kEdge || hi > kMaxTicks - kEdge ? std::nullopt : probe(lo);
        bool uniform = first.has_value();
        for (std::int64_t at : {lo + 1, hi - 2})
            uniform = uniform && probe(at) == first;
        if (!uniform) {
            m_refused = hour;
            return std::nullopt;
        }
        if (*first == m_answer && (m_hi == lo || m_lo == hi)) {
            m_lo = std::min(m_lo, lo);
            m_hi = std::max(m_hi, hi);
        } else {
            m_lo = lo;
            m_hi = hi;
            m_answer = *first;
        }
        return m_answer;
    }

  private:
    std::int64_t m_lo = 0, m_hi = 0; // [lo, hi), empty at first
    Answer m_answer;
    std::int64_t m_pending = -1; // the hour visited last without an answer
    std::int64_t m_refused = -1; // the last hour found to hold a change
};

// Only plain values: nothing to destroy when the thread ends, however late a host calls in.
struct ThreadCache {
    MonoDomain* domain = nullptr;
    ZoneWatch* watch = nullptr;
    const ZoneRecord* zone = nullptr;
    Direction toLocal;  // by UTC ticks
    Direction toUtc[4]; // by local ticks, one per kind
};
static_assert(std::is_trivially_destructible_v<ThreadCache>);
thread_local ThreadCache t_cache;

// The thread's cache, valid for the current domain and its zone data now; null when nothing may be kept.
ThreadCache* currentCache() {
    if (!facts().usable) return nullptr;
    ThreadCache& cache = t_cache;
    MonoDomain* domain = mono_domain_get();
    if (cache.domain != domain) {
        cache = ThreadCache{};
        cache.domain = domain;
        cache.watch = &PerDomain<ZoneWatch>::of(domain);
    }
    MonoObject* data = cache.watch->current();
    if (!data) return nullptr;
    if (!cache.zone || mono_gchandle_get_target(cache.zone->handle) != data) {
        ZoneWatch* watch = cache.watch;
        cache = ThreadCache{};
        cache.domain = domain;
        cache.watch = watch;
        cache.zone = watch->recordOf(data);
    }
    return cache.zone ? &cache : nullptr;
}

// The runtime's own answers, for learning: null where it raises.
std::optional<Answer> localOf(std::int64_t utcTicks) {
    std::int64_t fileTime = utcTicks - kFileTimeOffset;
    void* args[] = {&fileTime};
    MonoObject* exception = nullptr;
    MonoObject* local = mono_runtime_invoke(kFromFileTime.get(), nullptr, args, &exception);
    if (exception || !local) return std::nullopt;
    const auto data = mono::unbox<std::uint64_t>(local);
    return Answer{static_cast<std::int64_t>(data & kTicksMask) - utcTicks, data & ~kTicksMask};
}

std::optional<Answer> utcOf(std::int64_t localTicks, std::uint64_t kind) {
    std::uint64_t data = static_cast<std::uint64_t>(localTicks) | kind;
    MonoObject* exception = nullptr;
    MonoObject* fileTime = mono_runtime_invoke(kToFileTime.get(), &data, nullptr, &exception);
    if (exception || !fileTime) return std::nullopt;
    return Answer{localTicks - kFileTimeOffset - mono::unbox<std::int64_t>(fileTime), kind};
}

} // namespace

MonoObject* LocalTimeCache::FromFileTime(std::int64_t fileTime) {
    if (fileTime >= 0 && fileTime <= kMaxFileTime) {
        if (ThreadCache* cache = currentCache()) {
            const std::int64_t utc = fileTime + kFileTimeOffset;
            if (const auto answer = cache->toLocal.answer(utc, localOf)) {
                std::uint64_t data = static_cast<std::uint64_t>(utc + answer->offset) | answer->kind;
                return PlainBox::of(facts().dateTime, data);
            }
        }
    }
    return kFromFileTime.call(nullptr, fileTime);
}

std::int64_t LocalTimeCache::ToFileTime(MonoObject* dateTime) {
    if (ThreadCache* cache = currentCache()) {
        const auto data = mono::unbox<std::uint64_t>(dateTime);
        const auto ticks = static_cast<std::int64_t>(data & kTicksMask);
        const std::uint64_t kind = data & ~kTicksMask;
        const auto answer = cache->toUtc[kind >> kKindShift].answer(
            ticks, [kind](std::int64_t localTicks) { return utcOf(localTicks, kind); });
        if (answer) return ticks - kFileTimeOffset - answer->offset;
    }
    // An instance method of a value type takes the value's address as its receiver.
    return mono::unbox<std::int64_t>(mono::invoke(kToFileTime.get(), mono_object_unbox(dateTime), nullptr));
}

} // namespace ql
