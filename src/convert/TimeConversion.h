#pragma once
// Host timestamps (ATime128: seconds since 1904-01-01 UTC in 128-bit fixed point) and file times (100-ns
// intervals since 1601-01-01 UTC), the bridge to the runtime's DateTime.
#include "FixedPoint128.h"

#include "quorlan110.h"

#include <cstdint>

struct _FILETIME {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

namespace TimeConversion {

// 1601-01-01 to 1904-01-01 in 100-ns intervals (110,667 days).
inline constexpr std::int64_t kEpochDifference = 95'616'288'000'000'000;

// floor(t * 10^7, after the product's rounding at 2^-64) + kEpochDifference.
_FILETIME ToFILETIME(const ATime128& t);
std::int64_t ToFileTimeValue(const ATime128& t);

// The file time as a timestamp, through a double of seconds (the precision the host keeps for written
// times: about 0.5 us today).
ATime128 FromFileTimeValue(std::int64_t fileTime);

} // namespace TimeConversion
