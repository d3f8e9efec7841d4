/*
 * Multiplies, shifts and converts signed fixed-point numbers on two unsigned limbs. Product and
 * both double conversions work on magnitudes: the sign is taken first and put back by Negate last,
 * which makes rounding and truncation symmetric about zero. A double enters as its 53-bit
 * significand and is moved into place by RightShift.
 */
#include "FixedPoint128.h"

#include <cstring>

namespace nOVSS100 {
namespace {

// The word weights of the conversion to double: 2^(32 i) / 2^64. Constants, so no thread can see them unset.
constexpr double kScale0 = 0x1p-64;
constexpr double kScale32 = 0x1p-32;
constexpr double kScale64 = 1.0;
constexpr double kScale96 = 0x1p32;

} // namespace

namespace tFixedPoint128Extra {

void AddChain(std::uint64_t* limb, std::int32_t step, std::uint64_t addend, std::int32_t available) {
    while (available > 0) {
        --available;
        *limb += addend;
        // An unsigned sum below its addend has wrapped; a carry out of the last available limb is
        // dropped.
        if (*limb >= addend) return; // no wrap
        limb += step;
        addend = 1;
    }
}

} // namespace tFixedPoint128Extra

void tFixedPoint128<64, 1>::Negate() {
    m_low = ~m_low;
    m_high = ~m_high;
    // The low limb becomes 0 only when it was 0, and then the carry goes up. The lowest value
    // negates to itself.
    if (++m_low == 0) ++m_high;
}

tFixedPoint128<64, 1>& tFixedPoint128<64, 1>::operator*=(const tFixedPoint128& other) {
    const bool negative = IsNegative() != other.IsNegative();
    // Copied before this object changes sign, so x *= x also works.
    tFixedPoint128 magnitude = other;
    if (magnitude.IsNegative()) magnitude.Negate();
    if (IsNegative()) Negate();

    std::uint64_t p[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t wi = magnitude.Word(i);
        if (wi == 0) continue;
        for (int j = 0; j < 4; ++j) {
            const std::uint64_t q = static_cast<std::uint64_t>(Word(j)) * wi;
            const int k = i + j;
            // Word product q weighs 2^(32k): an even k starts on a limb, an odd one straddles two.
            // For k = 3, its halves go to p[1] and p[2].
            if (k % 2 == 0) {
                tFixedPoint128Extra::AddChain(&p[k / 2], 1, q, 4 - k / 2);
            } else {
                const int low = (k - 1) / 2;
                tFixedPoint128Extra::AddChain(&p[low], 1, q << 32, 4 - low);
                tFixedPoint128Extra::AddChain(&p[low + 1], 1, q >> 32, 4 - (low + 1));
            }
        }
    }
    // The product has 128 fraction bits; dropping p[0] leaves 64, and p[3] is discarded.
    m_low = p[1];
    m_high = p[2];
    if (p[0] >> 63) { // bit 2^-65 of the product: round the magnitude half up
        if (++m_low == 0) ++m_high;
    }
    if (negative) Negate();
    return *this;
}

tFixedPoint128<64, 1>::operator double() const {
    tFixedPoint128 v = *this;
    const bool negative = v.IsNegative();
    if (negative) v.Negate();
    const double sum = static_cast<double>(v.Word(0)) * kScale0 + static_cast<double>(v.Word(1)) * kScale32 +
                       static_cast<double>(v.Word(2)) * kScale64 + static_cast<double>(v.Word(3)) * kScale96;
    return negative ? -sum : sum;
}

void tFixedPoint128<64, 1>::RightShift(std::int32_t count, bool arithmetic) {
    if (count == 0) return;
    // Tested before count is negated below, which keeps n under 128.
    if (count <= -128) {
        m_low = m_high = 0;
        return;
    }
    const std::uint64_t fill = arithmetic && IsNegative() ? ~std::uint64_t{0} : 0;
    if (count >= 128) {
        m_low = m_high = fill;
        return;
    }
    if (count < 0) {
        const int n = -count;
        if (n >= 64) {
            m_high = m_low << (n - 64);
            m_low = 0;
        } else {
            m_high = (m_high << n) | (m_low >> (64 - n));
            m_low <<= n;
        }
        return;
    }
    const int n = count;
    if (n >= 64) {
        // At n = 64 the fill would be shifted by 64, which is undefined, so that case stands
        // apart.
        m_low = n == 64 ? m_high : (m_high >> (n - 64)) | (fill << (128 - n));
        m_high = fill;
    } else {
        // The low limb takes the high limb's bits before those are shifted.
        m_low = (m_low >> n) | (m_high << (64 - n));
        m_high = (m_high >> n) | (fill << (64 - n));
    }
}

void tFixedPoint128FloatingPointCtor(double number, tFixedPoint128<64, 1>& value, i128DataUnion& raw) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    raw.limbs[0] = bits;
    raw.limbs[1] = 0;
    const bool sign = (bits >> 63) != 0;
    const auto exponent = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
    if (exponent == 0x7FF) {
        value =
            sign ? tFixedPoint128<64, 1>(0, INT64_MIN) : tFixedPoint128<64, 1>(~std::uint64_t{0}, INT64_MAX);
        return;
    }
    value = tFixedPoint128<64, 1>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52), 0);
    // For 1.0 the exponent is 1023, so 2^52 moves left by 12 to 2^64, a high limb of 1. Zero is
    // shifted out entirely, implicit bit included.
    value.RightShift(1011 - exponent, false);
    if (sign) value.Negate();
}

tFixedPoint128<64, 1>::tFixedPoint128(double value) {
    i128DataUnion raw{};
    tFixedPoint128FloatingPointCtor(value, *this, raw);
}

} // namespace nOVSS100
