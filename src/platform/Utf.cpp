/*
 * Converts text between UTF-16 and UTF-8 one code point at a time. Measuring and encoding share
 * nextCodePoint and encodedSize, so utf8Length gives exactly the bytes encodeUtf8 writes when the
 * capacity suffices, and toUtf8 sizes its buffer by that. Decoding validates each sequence itself
 * and replaces malformed bytes instead of failing.
 */
#include "Utf.h"

namespace ql {
namespace {

// Decodes one code point from `text` at `i`, advancing `i`; unpaired surrogates yield '?'.
char32_t nextCodePoint(std::u16string_view text, std::size_t& i) {
    char32_t unit = text[i++];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            char32_t low = text[i++];
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        // Only the high surrogate is consumed; the unit after it is decoded on its own.
        return U'?';
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return U'?';
    return unit;
}

std::size_t encodedSize(char32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

void encode(char32_t cp, char* out) {
    switch (encodedSize(cp)) {
    case 1:
        out[0] = static_cast<char>(cp);
        break;
    case 2:
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    default:
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

} // namespace

std::size_t utf8Length(std::u16string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size();)
        n += encodedSize(nextCodePoint(text, i));
    return n;
}

std::size_t encodeUtf8(std::u16string_view text, char* out, std::size_t capacity) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = nextCodePoint(text, i);
        std::size_t size = encodedSize(cp);
        if (written + size > capacity) break;
        encode(cp, out + written);
        written += size;
    }
    return written;
}

std::string toUtf8(std::u16string_view text) {
    std::string out(utf8Length(text), '\0');
    out.resize(encodeUtf8(text, out.data(), out.size()));
    return out;
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = s[i];
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Rejects bytes that cannot lead: stray continuation bytes, C0 and C1 (overlong forms
        // only), and F5 upwards (beyond U+10FFFF).
        if (len == 0 || (len == 2 && b < 0xC2) || (len == 4 && b > 0xF4)) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            unsigned char c = s[i + k];
            bool ok = (c & 0xC0) == 0x80;
            // The second byte alone rules out overlong forms after E0 and encoded surrogates after
            // ED.
            if (k == 1 && len == 3) ok = ok && !(b == 0xE0 && c < 0xA0) && !(b == 0xED && c > 0x9F);
            // Likewise F0 needs 90 or more to reach U+10000, and F4 at most 8F to stay within
            // U+10FFFF.
            if (k == 1 && len == 4) ok = ok && !(b == 0xF0 && c < 0x90) && !(b == 0xF4 && c > 0x8F);
            if (!ok) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Reached on a bad byte or when the input ends early. The k bytes accepted so far become
        // one U+FFFD and the offending byte is decoded afresh: E2 82 41 gives U+FFFD, then 'A'.
        if (k < len) {
            out.push_back(u'\uFFFD');
            i += k;
            continue;
        }
        appendUtf16(out, cp);
        i += len;
    }
    return out;
}

std::u16string decimalText(std::int64_t value) {
    return fromUtf8(std::to_string(value));
}

std::u16string_view viewOf(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

} // namespace ql
