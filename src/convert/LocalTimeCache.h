#pragma once
// Local time for timestamps without asking the zone for every value. The runtime's DateTime.FromFileTime and
// DateTime.ToFileTime stay the definition: what they answer for one value is a fixed offset (and the kind
// bits of the result) over long stretches of time, so an answer read from the runtime at both ends of an
// hour of ticks is kept for that hour, and values inside it are computed with tick arithmetic. Adjacent
// hours with the same answer join into one interval. An hour whose ends disagree (a change of offset or of
// the repeated-hour mark falls inside it) is never kept: its values are asked of the runtime one by one.
// An hour is learnt on its second visit, so scattered values cost what they cost without the cache.
//
// Kept per thread, for the domain and the zone data it was read under: the runtime's zone data is per
// domain, and TimeZoneInfo.ClearCachedData replaces it, which drops everything learnt.
//
// The one assumption: between two instants an hour apart with the same answer, the answer does not change
// and change back. Real zones change offset at most a few times a year, never twice within an hour to end
// where they began.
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
