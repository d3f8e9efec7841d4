/*
 * Serves choices from a byte buffer through one offset that stops at the end, so the width of each
 * read decides which bytes the later choices see.
 */
#include "FuzzInput.h"

#include <cstring>

namespace qlfuzz {

std::uint8_t FuzzInput::byte() {
    return m_offset < m_size ? m_data[m_offset++] : 0;
}

std::uint32_t FuzzInput::u32() {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t{byte()} << (8 * i);
    return value;
}

std::uint32_t FuzzInput::below(std::uint32_t n) {
    if (n <= 1) return 0;
    // One byte is enough for n up to 256, larger n take four: byte 200 with n = 24 gives 8.
    return (n <= 256 ? byte() : u32()) % n;
}

bool FuzzInput::oneIn(std::uint32_t n) {
    return !exhausted() && below(n) == 0;
}

void FuzzInput::fill(void* to, std::size_t n) {
    if (n == 0) return;
    auto* out = static_cast<std::uint8_t*>(to);
    const std::size_t available = m_offset < m_size ? m_size - m_offset : 0;
    const std::size_t taken = n < available ? n : available;
    if (taken) std::memcpy(out, m_data + m_offset, taken);
    std::memset(out + taken, 0, n - taken);
    m_offset += taken;
}

} // namespace qlfuzz
