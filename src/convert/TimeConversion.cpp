#include "TimeConversion.h"

using nOVSS100::tFixedPoint128_64_1;

namespace TimeConversion {

_FILETIME ToFILETIME(const ATime128& t) {
    // The product with 10^7, an integer, is exact: no bit below 2^-64 to round, and the 128 bits kept are
    // the two's complement product's whatever the sign, as the fixed-point multiplication gives them.
    const auto raw =
        (static_cast<unsigned __int128>(static_cast<std::uint64_t>(t.seconds)) << 64) | t.fraction;
    const auto product = raw * 10'000'000u;
    // Adding the epoch difference: its fraction is 0, so the sum of the low limbs carries nothing upward.
    const auto fileTime =
        static_cast<std::uint64_t>(product >> 64) + static_cast<std::uint64_t>(kEpochDifference);
    return {static_cast<std::uint32_t>(fileTime), static_cast<std::uint32_t>(fileTime >> 32)};
}

std::int64_t ToFileTimeValue(const ATime128& t) {
    const _FILETIME ft = ToFILETIME(t);
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                     ft.dwLowDateTime);
}

ATime128 FromFileTimeValue(std::int64_t fileTime) {
    // Integer part: the file time; fraction 0. Subtracting the epoch borrows nothing from the fraction.
    tFixedPoint128_64_1 intervals(0, fileTime);
    intervals.HighLimb() -= static_cast<std::uint64_t>(kEpochDifference);
    const double seconds = static_cast<double>(intervals) / 10000000.0;
    const tFixedPoint128_64_1 value(seconds);
    return ATime128{value.Low(), value.High()};
}

} // namespace TimeConversion
