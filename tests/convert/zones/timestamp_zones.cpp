// Timestamps in the zone the process runs in (TZ, set per test entry): every conversion must give, bit for
// bit, what the runtime's own DateTime.FromFileTime and DateTime.ToFileTime give, which is what the library
// computed for every value before it kept local offsets. The instants sit on both sides of every change of
// the zone's offset (found through the C library), in the repeated and the skipped hour, to the tick, and
// on plain days for zones without changes. Each is converted twice, so that hours are learnt and answered
// from what was kept.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "convert/QLConvert.h"
#include "convert/TimeConversion.h"
#include "platform/Managed.h"
#include "platform/ManagedException.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <vector>

using namespace qltest;
namespace mono = ql::mono;

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerHour = 3600 * kTicksPerSecond;
constexpr int64_t kUnixEpochFileTime = 116'444'736'000'000'000; // 1970-01-01 as a file time
constexpr int64_t kFileTimeOffset = 504'911'232'000'000'000;    // 0001-01-01 to 1601-01-01 in ticks

const mono::Method kFromFileTime{"mscorlib", "System", "DateTime", "FromFileTime(long)"};
const mono::Method kToFileTime{"mscorlib", "System", "DateTime", "ToFileTime()"};
const mono::Method kClearCachedData{"mscorlib", "System", "TimeZoneInfo", "ClearCachedData()"};

// A DateTime's 64 bits, or the type of what was raised instead.
struct Outcome {
    uint64_t bits = 0, more = 0; // a timestamp's fraction and seconds
    std::string raised;
    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
    *out << std::hex << "0x" << o.bits << " 0x" << o.more << std::dec << (o.raised.empty() ? "" : " ")
         << o.raised;
}

std::string raisedType(MonoObject* exception) {
    return u8(mono::typeNameOf(exception));
}

template <typename Body> Outcome outcomeOf(Body&& body) {
    try {
        return body();
    } catch (const mono::ManagedException& e) {
        return Outcome{0, 0, raisedType(e.object())};
    }
}

// What the library computed before: the runtime's call for every value.
Outcome runtimeLocal(int64_t fileTime) {
    void* args[] = {&fileTime};
    MonoObject* exception = nullptr;
    MonoObject* local = mono_runtime_invoke(kFromFileTime.get(), nullptr, args, &exception);
    if (exception) return Outcome{0, 0, raisedType(exception)};
    return Outcome{mono::unbox<uint64_t>(local), 0, ""};
}

Outcome runtimeWritten(uint64_t dateTime) {
    MonoObject* exception = nullptr;
    MonoObject* fileTime = mono_runtime_invoke(kToFileTime.get(), &dateTime, nullptr, &exception);
    if (exception) return Outcome{0, 0, raisedType(exception)};
    const ATime128 t = TimeConversion::FromFileTimeValue(mono::unbox<int64_t>(fileTime));
    return Outcome{t.fraction, static_cast<uint64_t>(t.seconds), ""};
}

// The timestamp whose file time is exactly fileTime.
ATime128 timestampAt(int64_t fileTime) {
    const int64_t since1904 = fileTime - TimeConversion::kEpochDifference;
    int64_t seconds = since1904 / kTicksPerSecond, rest = since1904 % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    // The smallest fraction whose product reaches `rest` intervals.
    const auto fraction = static_cast<uint64_t>(
        ((static_cast<unsigned __int128>(rest) << 64) + kTicksPerSecond - 1) / kTicksPerSecond);
    return ATime128{fraction, seconds};
}

Outcome libraryLocal(int64_t fileTime) {
    const ATime128 t = timestampAt(fileTime);
    EXPECT_EQ(TimeConversion::ToFileTimeValue(t), fileTime);
    return outcomeOf([&] {
        return Outcome{mono::unbox<uint64_t>(ql::QLConvert::FromQLTimeType(&t)), 0, ""};
    });
}

Outcome libraryWritten(uint64_t dateTime) {
    MonoClass* dateTimeClass = kFromFileTime.owner();
    return outcomeOf([&] {
        ATime128 t{0, 0};
        ql::QLConvert::ToQLTimeType(mono_value_box(mono_domain_get(), dateTimeClass, &dateTime), &t);
        return Outcome{t.fraction, static_cast<uint64_t>(t.seconds), ""};
    });
}

long offsetAt(time_t t) {
    tm parts{};
    localtime_r(&t, &parts);
    return parts.tm_gmtoff;
}

// The offset, the daylight-saving flag and the zone's name for the time: a change of any of them is a
// transition of the zone's data, even where the clock does not move.
std::string stateAt(time_t t) {
    tm parts{};
    localtime_r(&t, &parts);
    return std::to_string(parts.tm_gmtoff) + (parts.tm_isdst > 0 ? " dst " : " std ") +
           (parts.tm_zone ? parts.tm_zone : "");
}

struct Change {
    time_t at;          // the first second of the new offset, UTC
    long before, after; // offsets east of UTC, seconds
};

// Every transition of this zone's data in the C library from 1900 to 2100, to the second.
std::vector<Change> zoneChanges() {
    tzset();
    std::vector<Change> changes;
    const time_t from = -2208988800, to = 4102444800; // 1900-01-01, 2100-01-01
    std::string previous = stateAt(from);
    for (time_t hour = from + 3600; hour <= to; hour += 3600) {
        const std::string now = stateAt(hour);
        if (now == previous) continue;
        time_t lo = hour - 3600, hi = hour; // state(lo) == previous, state(hi) != previous
        while (hi - lo > 1) {
            const time_t mid = lo + (hi - lo) / 2;
            (stateAt(mid) == previous ? lo : hi) = mid;
        }
        changes.push_back({hi, offsetAt(lo), offsetAt(hi)});
        previous = stateAt(hi);
        hour = hi; // the next hour from here: two transitions within an hour are both found
    }
    return changes;
}

const int64_t kAround[] = {-2 * kTicksPerHour,
                           -kTicksPerHour - 1,
                           -kTicksPerHour,
                           -kTicksPerHour + 1,
                           -kTicksPerHour / 2,
                           -kTicksPerSecond,
                           -1,
                           0,
                           1,
                           kTicksPerSecond,
                           kTicksPerHour / 2,
                           kTicksPerHour - 1,
                           kTicksPerHour,
                           kTicksPerHour + 1,
                           2 * kTicksPerHour,
                           24 * kTicksPerHour};

struct Counts {
    int read = 0, written = 0, raised = 0;
};

void expectWrittenOnce(uint64_t dateTime, Counts& counts) {
    const Outcome expected = runtimeWritten(dateTime), actual = libraryWritten(dateTime);
    EXPECT_EQ(actual, expected) << "DateTime 0x" << std::hex << dateTime;
    ++counts.written;
    counts.raised += !expected.raised.empty();
}

void expectRead(int64_t fileTime, Counts& counts) {
    for (int pass = 0; pass < 2; ++pass) {
        const Outcome expected = runtimeLocal(fileTime), actual = libraryLocal(fileTime);
        EXPECT_EQ(actual, expected) << "file time " << fileTime << " pass " << pass;
        ++counts.read;
        counts.raised += !expected.raised.empty();
        // What was read is written back, whatever it carries (the repeated hour's mark among it).
        if (expected.raised.empty()) expectWrittenOnce(expected.bits, counts);
    }
}

// Local ticks in every kind: unspecified, UTC, local, local in the repeated hour's first pass.
void expectWritten(int64_t localTicks, Counts& counts) {
    if (localTicks < 0) return;
    for (uint64_t kind = 0; kind < 4; ++kind)
        for (int pass = 0; pass < 2; ++pass)
            expectWrittenOnce(static_cast<uint64_t>(localTicks) | kind << 62, counts);
}

int64_t fileTimeOf(time_t unixSeconds) {
    return kUnixEpochFileTime + static_cast<int64_t>(unixSeconds) * kTicksPerSecond;
}

void expectAround(time_t unixSeconds, long before, long after, Counts& counts) {
    const int64_t at = fileTimeOf(unixSeconds);
    for (int64_t delta : kAround)
        expectRead(at + delta, counts);
    // The wall clock on either side: the skipped or repeated stretch lies between these.
    for (long offset : {before, after})
        for (int64_t delta : kAround)
            expectWritten(at + kFileTimeOffset + offset * kTicksPerSecond + delta, counts);
}

} // namespace

TEST(TimestampZones, EveryChangeOfOffsetAsTheRuntimeHasIt) {
    InDefaultDomain scope;
    const char* zone = std::getenv("TZ");
    SCOPED_TRACE(zone ? zone : "(TZ unset)");
    const std::vector<Change> changes = zoneChanges();
    Counts counts;
    for (const Change& change : changes)
        expectAround(change.at, change.before, change.after, counts);
    // Plain days too, for zones with few changes or none, and the ends of the range.
    for (int year = 1601; year <= 9999; year += year < 2100 ? 7 : 997) {
        tm parts{};
        parts.tm_year = year - 1900;
        parts.tm_mday = 1;
        for (int month : {0, 6}) {
            parts.tm_mon = month;
            const time_t at = timegm(&parts);
            expectAround(at, offsetAt(at), offsetAt(at), counts);
        }
    }
    for (int64_t fileTime : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2650467743999999999},
                             int64_t{2650467744000000000}, int64_t{2650467743999999999} - 12 * kTicksPerHour})
        expectRead(fileTime, counts);
    for (int64_t ticks : {int64_t{0}, kFileTimeOffset - 1, kFileTimeOffset, int64_t{3155378975999999999}})
        expectWritten(ticks, counts);
    std::cout << (zone ? zone : "(TZ unset)") << ": " << changes.size() << " changes, " << counts.read
              << " reads, " << counts.written << " writes (" << counts.raised << " raised)\n";
    EXPECT_GT(counts.read, 0);
}

// TimeZoneInfo.ClearCachedData drops the zone data: what was kept for it goes too, and the zone the runtime
// reads afresh is the one conversions follow.
TEST(TimestampZones, ClearedZoneDataIsFollowed) {
    InDefaultDomain scope;
    const char* original = std::getenv("TZ");
    const std::string kept = original ? original : "";
    const int64_t summer = fileTimeOf(1214827200); // 2008-06-30 12:00 UTC
    Counts counts;
    for (const char* zone : {"Asia/Kolkata", "America/Los_Angeles", "Australia/Adelaide"}) {
        SCOPED_TRACE(zone);
        // Learn the hour under the zone so far, then change zones.
        expectRead(summer, counts);
        const Outcome before = libraryLocal(summer);
        const long offsetBefore = offsetAt(1214827200);
        setenv("TZ", zone, 1);
        tzset();
        kClearCachedData.call(nullptr);
        expectRead(summer, counts);
        expectAround(1214827200, offsetAt(1214827200), offsetAt(1214827200), counts);
        if (offsetAt(1214827200) != offsetBefore) {
            EXPECT_NE(libraryLocal(summer), before) << "the new zone's offset";
        }
    }
    if (original)
        setenv("TZ", kept.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    kClearCachedData.call(nullptr);
    expectRead(summer, counts);
}
