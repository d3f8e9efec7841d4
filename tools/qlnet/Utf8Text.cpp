/*
 * Walks text one UTF-8 sequence at a time and turns the first broken one into a UsageError that
 * names its lead byte and offset.
 */
#include "Utf8Text.h"

#include "ExitCodes.h"

#include <cstdio>

namespace qlnet {

std::optional<std::size_t> firstInvalidUtf8(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        std::size_t length = 1;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // E0 80 80 would spell a code point that fits in fewer bytes; its second byte 0x80 is
            // below 0xA0, so it is refused.
            if (lead == 0xE0) low = 0xA0;  // overlong
            if (lead == 0xED) high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;  // overlong
            if (lead == 0xF4) high = 0x8F; // past U+10FFFF
        } else {
            return i;
        }
        // Must precede the reads below, which would pass the end. "a" followed by a lone C3 has
        // size 2: at i = 1, 1 + 2 exceeds it, and 1 is returned.
        if (i + length > text.size()) return i;
        if (byte(i + 1) < low || byte(i + 1) > high) return i;
        for (std::size_t k = 2; k < length; ++k)
            if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
        i += length;
    }
    return std::nullopt;
}

void requireUtf8(std::string_view text, const std::string& what) {
    const auto at = firstInvalidUtf8(text);
    if (!at) return;
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[*at]));
    throw UsageError(what + " is not UTF-8 text: byte " + hex + " at offset " + std::to_string(*at));
}

} // namespace qlnet
