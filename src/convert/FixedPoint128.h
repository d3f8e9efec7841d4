#pragma once
// 128-bit signed fixed-point arithmetic of the host's timestamps: two 64-bit limbs (low first), the value
// being the 128-bit two's complement number divided by 2^(128 - IntBits). Only <64, 1> is defined: 64
// integer bits, signed. Rounding rules: a product is rounded half up on its magnitude at 2^-64; a double
// is truncated toward zero at 2^-64; infinities and NaN saturate by sign.
#include <cstdint>

namespace nOVSS100 {

// The same 16 bytes as raw storage.
union i128DataUnion {
    std::uint64_t limbs[2];
    std::uint32_t words[4];
    std::uint8_t bytes[16];
};

template <int IntBits, int Signed> class tFixedPoint128;

template <> class tFixedPoint128<64, 1> {
  public:
    tFixedPoint128() = default;
    tFixedPoint128(std::uint64_t low, std::int64_t high)
        : m_low(low), m_high(static_cast<std::uint64_t>(high)) {}
    // From a double, through tFixedPoint128FloatingPointCtor.
    explicit tFixedPoint128(double value);

    std::uint64_t Low() const { return m_low; }
    std::int64_t High() const { return static_cast<std::int64_t>(m_high); }
    std::uint64_t& HighLimb() { return m_high; }
    // Word i of the four 32-bit words, least significant first.
    std::uint32_t Word(int i) const {
        const std::uint64_t limb = i < 2 ? m_low : m_high;
        return static_cast<std::uint32_t>(limb >> (32 * (i & 1)));
    }
    bool IsNegative() const { return (m_high >> 63) != 0; }

    tFixedPoint128& operator*=(const tFixedPoint128& other);
    explicit operator double() const;
    void Negate();
    // A 128-bit shift in place: a negative count shifts left; `arithmetic` fills from the sign.
    void RightShift(std::int32_t count, bool arithmetic);

    friend bool operator==(const tFixedPoint128&, const tFixedPoint128&) = default;

  private:
    std::uint64_t m_low = 0;
    std::uint64_t m_high = 0;
};

using tFixedPoint128_64_1 = tFixedPoint128<64, 1>;

// Fills `value` from `number`; `raw` is the same 16 bytes as storage, receiving the double's bit pattern
// first.
void tFixedPoint128FloatingPointCtor(double number, tFixedPoint128<64, 1>& value, i128DataUnion& raw);

namespace tFixedPoint128Extra {
// Adds `addend` to *limb and carries 1 onward, `step` limbs at a time, over at most `available` limbs.
void AddChain(std::uint64_t* limb, std::int32_t step, std::uint64_t addend, std::int32_t available);
} // namespace tFixedPoint128Extra

} // namespace nOVSS100
