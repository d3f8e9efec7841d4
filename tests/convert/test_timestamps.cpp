// 128-bit fixed-point arithmetic and host timestamps to and from DateTime.
#include "../runtime/RuntimeTest.h"
#include "ConvertTest.h"

#include "convert/FixedPoint128.h"
#include "convert/QLConvert.h"
#include "convert/TimeConversion.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace qltest;
using nOVSS100::tFixedPoint128_64_1;
using Fixed = tFixedPoint128_64_1;
namespace mono = ql::mono;

namespace {

// A zone an hour east of UTC in winter, set before the runtime starts, so local and UTC differ.
const int kZone = setenv("TZ", "Europe/Berlin", 1);

// As a fraction this is 2^63 / 2^64 = 0.5.
constexpr uint64_t kHalf = 1ull << 63;
// As a fraction this is the largest value below 1. Together with an integer part of -1 it is
// -2^-64, the negative number closest to zero.
constexpr uint64_t kAll = ~0ull;
// The file time of the timestamp zero, in units of 100 ns.
constexpr int64_t kEpoch = TimeConversion::kEpochDifference;
constexpr int64_t kJan2004 = 127173888000000000;                    // 2004-01-01 00:00:00 UTC as a file time
// 31557600000000000 / 10000000 = 3155760000 seconds, which is 36525 days. The number does not fit
// a signed 32-bit integer.
constexpr int64_t kJan2004Seconds = (kJan2004 - kEpoch) / 10000000; // since 1904

const mono::Method kFromFileTimeUtc{"mscorlib", "System", "DateTime", "FromFileTimeUtc(long)"};
const mono::Method kToFileTimeUtc{"mscorlib", "System", "DateTime", "ToFileTimeUtc()"};
const mono::Method kGetKind{"mscorlib", "System", "DateTime", "get_Kind()"};
const mono::Method kSpecifyKind{"mscorlib", "System", "DateTime",
                                "SpecifyKind(System.DateTime,System.DateTimeKind)"};

MonoObject* utc(int64_t fileTime) {
    return kFromFileTimeUtc.call(nullptr, fileTime);
}
// An instance method of a value type is invoked on the data inside the box, hence the unboxing.
// ToFileTimeUtc converts a local time to UTC first, so results can be compared whatever the zone.
int64_t fileTimeUtcOf(MonoObject* dateTime) {
    return mono::unbox<int64_t>(mono::invoke(kToFileTimeUtc.get(), mono_object_unbox(dateTime), nullptr));
}
int32_t kindOf(MonoObject* dateTime) {
    return mono::unbox<int32_t>(mono::invoke(kGetKind.get(), mono_object_unbox(dateTime), nullptr));
}
// Kind 0 is DateTimeKind.Unspecified. SpecifyKind changes the label and not the clock reading, so
// the same digits are afterwards taken as local time. Value type arguments are passed to the
// runtime by address.
MonoObject* unspecified(MonoObject* dateTime) {
    int32_t kind = 0;
    void* args[] = {mono_object_unbox(dateTime), &kind};
    return mono::invoke(kSpecifyKind.get(), nullptr, args);
}

// Both fields start with junk, so a conversion that leaves one of them unwritten shows up even
// where the expected value is 0.
ATime128 written(MonoObject* value) {
    ATime128 t{0xDEAD, 0xBEEF};
    ql::QLConvert::ToQLTimeType(value, &t);
    return t;
}

} // namespace

// Fixed takes the fraction first and the signed integer part second, and together they form one
// 128-bit two's complement number. Negating Fixed(1, 0), which is 2^-64, therefore borrows through
// the whole number and gives all ones.
TEST(FixedPoint128, NegateShiftAndAddChain) {
    Fixed zero(0, 0);
    zero.Negate();
    EXPECT_EQ(zero, Fixed(0, 0));
    Fixed one(1, 0);
    one.Negate();
    EXPECT_EQ(one, Fixed(kAll, -1));
    // Adding 1 turns the first limb to 0, the carry does the same to the second, and the third
    // goes from 5 to 6.
    uint64_t limbs[3] = {kAll, kAll, 5};
    nOVSS100::tFixedPoint128Extra::AddChain(limbs, 1, 1, 3);
    EXPECT_EQ(limbs[0], 0u);
    EXPECT_EQ(limbs[1], 0u);
    EXPECT_EQ(limbs[2], 6u);
    uint64_t bounded[2] = {kAll, kAll};
    nOVSS100::tFixedPoint128Extra::AddChain(bounded, 1, 1, 2);
    EXPECT_EQ(bounded[1], 0u) << "the carry out of the last limb is dropped";

    // A positive count shifts right and a negative one left. The flag decides what enters at the
    // top: -1 shifted by 1 is -0.5 with the sign kept, but a huge positive number without it.
    // Counts of 128 and more leave nothing but the fill, all ones for a negative arithmetic shift
    // and zero otherwise.
    struct Shift {
        Fixed in;
        int32_t count;
        bool arithmetic;
        Fixed out;
    } shifts[] = {{Fixed(5, 7), 0, false, Fixed(5, 7)},
                  {Fixed(0, 1), 64, false, Fixed(1, 0)},
                  {Fixed(1, 0), -64, false, Fixed(0, 1)},
                  {Fixed(0, -1), 1, true, Fixed(kHalf, -1)},
                  {Fixed(0, -1), 1, false, Fixed(kHalf, INT64_MAX)},
                  {Fixed(0, -2), 128, true, Fixed(kAll, -1)},
                  {Fixed(0, -2), 200, false, Fixed(0, 0)},
                  {Fixed(kAll, -1), -128, false, Fixed(0, 0)},
                  {Fixed(0, 4), 66, false, Fixed(1, 0)}};
    for (const Shift& s : shifts) {
        SCOPED_TRACE(s.count);
        Fixed v = s.in;
        v.RightShift(s.count, s.arithmetic);
        EXPECT_EQ(v, s.out);
    }
}

// The product is rounded without its sign and negated afterwards. 2^-64 * 0.5 lies exactly halfway
// and rounds up to 2^-64, so the negative case gives -2^-64 and not 0.
TEST(FixedPoint128, MultiplyRoundsTheMagnitudeHalfUp) {
    struct Case {
        const char* name;
        Fixed a, b, product;
    } cases[] = {
        {"1.5 * 2", Fixed(kHalf, 1), Fixed(0, 2), Fixed(0, 3)},
        {"-0.5 * 1e7", Fixed(kHalf, -1), Fixed(0, 10000000), Fixed(0, -5000000)},
        {"2^-64 * 0.5 rounds up", Fixed(1, 0), Fixed(kHalf, 0), Fixed(1, 0)},
        {"-2^-64 * 0.5 rounds the magnitude", Fixed(kAll, -1), Fixed(kHalf, 0), Fixed(kAll, -1)},
        {"2^-64 * 0.25 rounds down", Fixed(1, 0), Fixed(1ull << 62, 0), Fixed(0, 0)},
        {"-3 * -3", Fixed(0, -3), Fixed(0, -3), Fixed(0, 9)},
        {"2^32 * 2^32", Fixed(0, 1ll << 32), Fixed(0, 1ll << 32), Fixed(0, 0)}, // bits above 191 dropped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixed v = c.a;
        v *= c.b;
        EXPECT_EQ(v, c.product);
    }
}

TEST(FixedPoint128, DoublesBothWays) {
    EXPECT_EQ(static_cast<double>(Fixed(0, 1)), 1.0);
    // Negative values are an integer part rounded down plus a positive fraction: -0.5 is -1 + 0.5.
    EXPECT_EQ(static_cast<double>(Fixed(kHalf, -1)), -0.5);
    EXPECT_EQ(static_cast<double>(Fixed(0, -3000000000ll)), -3e9);
    EXPECT_EQ(static_cast<double>(Fixed(1, 0)), std::ldexp(1.0, -64));
    // -2.25 is stored as -3 + 0.75, and 0.75 * 2^64 is 0xC000000000000000. Values beyond the range
    // stop at the largest or smallest number, and a NaN goes to one of these two ends by its sign
    // bit.
    struct Case {
        double in;
        Fixed out;
    } cases[] = {{1.5, Fixed(kHalf, 1)},
                 {-2.25, Fixed(0xC000000000000000ull, -3)},
                 {0.0, Fixed(0, 0)},
                 {std::numeric_limits<double>::denorm_min(), Fixed(0, 0)},
                 {std::ldexp(1.0, -64), Fixed(1, 0)},
                 {std::ldexp(1.0, -65), Fixed(0, 0)}, // truncated toward zero
                 {1e7, Fixed(0, 10000000)},
                 {INFINITY, Fixed(kAll, INT64_MAX)},
                 {-INFINITY, Fixed(0, INT64_MIN)},
                 {std::numeric_limits<double>::quiet_NaN(), Fixed(kAll, INT64_MAX)},
                 {-std::numeric_limits<double>::quiet_NaN(), Fixed(0, INT64_MIN)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Fixed(c.in), c.out);
    }
}

// Half a second before the start is 5000000 units less. The smallest negative timestamp, -2^-64 s,
// is a tiny part of a unit, but flooring takes it a whole unit down, while +2^-64 s stays at the
// start.
TEST(Timestamps, FileTimesFloorAfterTheProductsRounding) {
    struct Case {
        ATime128 t;
        int64_t fileTime;
    } cases[] = {{{0, 0}, kEpoch},         {{kHalf, -1}, 95616287995000000},
                 {{kAll, -1}, kEpoch - 1}, {{kHalf, 0}, kEpoch + 5000000},
                 {{1, 0}, kEpoch},         {{0, kJan2004Seconds}, kJan2004}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileTime);
        const _FILETIME ft = TimeConversion::ToFILETIME(c.t);
        // The halves are joined as unsigned numbers, so the top bit of the low half cannot spread
        // into the high half.
        EXPECT_EQ(static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime),
                  c.fileTime);
    }
}

TEST(Timestamps, ReadAsLocalDateTimes) {
    InDefaultDomain scope;
    // Without the zone set, local time could equal UTC on the test machine and the differences
    // tested below would vanish.
    ASSERT_EQ(kZone, 0);
    // The cast to a const reference gives the temporary an address that can be taken; it lives
    // until the end of the statement, long enough for the call.
    MonoObject* start = ql::QLConvert::FromQLTimeType(&static_cast<const ATime128&>(ATime128{0, 0}));
    EXPECT_EQ(kindOf(start), 2) << "DateTimeKind.Local";
    EXPECT_EQ(fileTimeUtcOf(start), kEpoch);
    // The start lies 9561628800 seconds after file time 0, so one second further back gives a
    // negative file time, which DateTime refuses.
    const ATime128 early{0, -kEpoch / 10000000 - 1}; // before 1601
    EXPECT_EQ(raisedBy([&] { ql::QLConvert::FromQLTimeType(&early); }).type,
              "System.ArgumentOutOfRangeException");
}

TEST(Timestamps, WrittenThroughADoubleOfSeconds) {
    InDefaultDomain scope;
    const ATime128 start = written(utc(kEpoch));
    EXPECT_EQ(start.fraction, 0u);
    EXPECT_EQ(start.seconds, 0);
    // Unspecified is local time: an hour east of UTC, so an hour earlier in UTC.
    const ATime128 local = written(unspecified(utc(kJan2004)));
    // Midnight in Berlin in winter is 23:00 UTC of the day before, hence 3600 seconds less.
    EXPECT_EQ(local.seconds, kJan2004Seconds - 3600);
    EXPECT_EQ(local.fraction, 0u);
    // A string is parsed in the current culture, as local time.
    const ATime128 parsed = written(reinterpret_cast<MonoObject*>(mono::str(u"2004-01-01 12:00:00")));
    // Noon local time is 11:00 UTC.
    EXPECT_EQ(parsed.seconds, kJan2004Seconds + 11 * 3600);
    // 100 ns resolution in, double precision out: the same time within half a microsecond.
    const ATime128 precise = written(utc(kJan2004 + 1234567));
    EXPECT_LE(std::llabs(fileTimeUtcOf(ql::QLConvert::FromQLTimeType(&precise)) - (kJan2004 + 1234567)), 5);
    // About 3.16e9 seconds takes 32 of a double's 53 bits and leaves 21 for the fraction, so its
    // steps are 2^-21 s, nearly 5 units of 100 ns. The lowest 43 bits of the fraction are then
    // zero, of which 20 are checked.
    EXPECT_EQ(precise.fraction & ((1ull << 20) - 1), 0u) << "the bits below the double's precision are zero";
    // 1601-01-01 00:00 taken as local time lies before the first file time in UTC.
    EXPECT_EQ(raisedBy([&] { written(unspecified(utc(0))); }).type, "System.ArgumentOutOfRangeException");
    EXPECT_EQ(raisedBy([&] { written(mono::boxInt32(5)); }).type, "System.InvalidCastException");
}

TEST(Timestamps, RoundTripThroughTheEntries) {
    ConvertLeakCheck leaks;
    {
        // Declared in an inner block so that the descriptors are destroyed before the leak check
        // is asked.
        Td natural(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL)), packed(QLRTTypeNewTimestamp(QLRT_ALIGN_PACKED));
        for (IqlTypeDescriptor* td : {natural.get(), packed.get()}) {
            // Packed host data may put the record at any address.
            alignas(8) uint8_t buffer[17] = {};
            // One byte into an 8-aligned buffer is an odd address, so the packed entry must not
            // rely on alignment. The 17th byte makes room for this shift, and the test itself uses
            // memcpy for the same reason.
            void* slot = td == packed.get() ? buffer + 1 : buffer;
            const ATime128 t{0, kJan2004Seconds};
            std::memcpy(slot, &t, sizeof t);
            int32_t id = 0;
            ASSERT_EQ(toDotNet(slot, td, id).code, 0);
            EXPECT_EQ(valueOf(id).type, "System.DateTime");
            // Wipes the original, so the comparison below can succeed only if toHost wrote all 16
            // bytes.
            std::memset(slot, 0xA5, sizeof t);
            // Whole seconds of this size are exact in a double, so the record must come back bit
            // for bit; a fraction could differ in its low bits.
            ASSERT_EQ(toHost(id, slot, td, 1).code, 0);
            EXPECT_EQ(std::memcmp(slot, &t, sizeof t), 0);
        }
    }
    leaks.expectNoLeaks();
}

// File times are taken with the product's own integer arithmetic: the same as the fixed-point
// multiplication by 10^7, for every sign and size of timestamp.
TEST(Timestamps, FileTimesAreTheFixedPointProduct) {
    // A fixed start value gives the same sequence in every run, so a failing timestamp can be
    // reproduced. It must not be 0, since the shifts and exclusive ors below would then yield
    // nothing but 0.
    uint64_t state = 0x243F6A8885A308D3ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    for (int i = 0; i < 20000; ++i) {
        const uint64_t fraction = next();
        // Seconds of every magnitude, from a few to the whole 64 bits.
        const auto seconds = static_cast<int64_t>(next() >> (i % 64));
        const ATime128 t{fraction, i % 2 ? seconds : -seconds};
        Fixed f(t.fraction, t.seconds);
        // 10^7 is a whole number and exact in a double, so the factor brings in no error of its
        // own.
        f *= Fixed(1.0E7);
        // High() is the product rounded down, also for negative values, because the fraction is
        // counted upwards from it. The sum is made in unsigned arithmetic, where a result beyond
        // 64 bits wraps; signed overflow would be undefined.
        const auto expected =
            static_cast<int64_t>(static_cast<uint64_t>(f.High()) + static_cast<uint64_t>(kEpoch));
        ASSERT_EQ(TimeConversion::ToFileTimeValue(t), expected)
            << t.seconds << " + " << t.fraction << " / 2^64";
    }
}
