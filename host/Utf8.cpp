/*
 * Converts zero-terminated UTF-16 to UTF-8 by running one routine twice: without a buffer it only
 * measures, then it fills a string of exactly that size.
 */
#include "Utf8.h"

namespace qlrt {

namespace {

// The next code point at `at`, advancing past it.
char32_t nextCodePoint(const char16_t*& at) {
    char32_t c = *at++;
    // Peeking at the next unit stays in bounds because the terminator fails the range test. D83D
    // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (c >= 0xD800 && c < 0xDC00 && *at >= 0xDC00 && *at < 0xE000)
        return 0x10000 + ((c - 0xD800) << 10) + (*at++ - 0xDC00);
    // An unpaired surrogate becomes U+FFFD; the unit after it is still read separately.
    if (c >= 0xD800 && c < 0xE000) return 0xFFFD;
    return c;
}

size_t encodedLength(char32_t c) {
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

void encode(char32_t c, size_t length, char* out) {
    static constexpr unsigned char kLead[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // Filled backwards, six bits at a time, leaving the lead byte's bits in c: 0x20AC yields AC,
    // 82, then E2.
    for (size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (c & 0x3F));
        c >>= 6;
    }
    out[0] = static_cast<char>(kLead[length] | c);
}

} // namespace

// The count excludes a terminator, and none is written; a non-null out must have room for the
// whole result.
size_t utf8Encode(const char16_t* text, char* out) {
    size_t total = 0;
    if (!text) return 0;
    for (const char16_t* at = text; *at;) {
        const char32_t c = nextCodePoint(at);
        const size_t length = encodedLength(c);
        if (out) encode(c, length, out + total);
        total += length;
    }
    return total;
}

std::optional<std::string> utf8Of(const char16_t* text) {
    if (!text) return std::nullopt;
    std::string out(utf8Encode(text, nullptr), '\0');
    utf8Encode(text, out.data());
    return out;
}

} // namespace qlrt
