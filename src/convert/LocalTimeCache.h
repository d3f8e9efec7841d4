#pragma once
// Local time for timestamps without asking the zone for every value. The runtime's DateTime.FromFileTime and
// DateTime.ToFileTime stay the definition: what they answer for one value is a fixed offset (and the kind
// bits of the result) over long stretches of time, so an hour of ticks whose answers, read from the runtime
// at its first two ticks and its second-last, agree is kept, and values inside it are computed with tick
// arithmetic. Adjacent hours with the same answer join into one interval. An hour whose ends disagree (a
// change of offset or of the repeated-hour mark falls inside it) is never kept: its values are asked of the
// runtime one by one. The last tick of every second is always the runtime's: it alone marks the end of each
// of its zone rules, even where the clock does not change. An hour is learnt on its second visit, so
// scattered values cost what they cost without the cache.
//
// Kept per thread, for the domain and the zone data it was read under: the runtime's zone data is per
// domain, and TimeZoneInfo.ClearCachedData replaces it, which drops everything learnt. Conversions run in
// the domains the library serves, which are never unloaded, so what is kept per domain lives as long.
//
// The one assumption: within an hour whose ends give the same answer, the answer does not change and change
// back, apart from those last ticks. Real zones change offset at most a few times a year, never twice
// within an hour to end where they began; the repeated stretch that the runtime marks before a change ends
// at that change.
#include <cstdint>

#include <mono/metadata/object.h>

namespace ql {

class LocalTimeCache {
  public:
    // DateTime.FromFileTime(fileTime), boxed; raises what the runtime raises.
    static MonoObject* FromFileTime(std::int64_t fileTime);
    // dateTime.ToFileTime() of a boxed DateTime; raises what the runtime raises.
    static std::int64_t ToFileTime(MonoObject* dateTime);
};

} // namespace ql
