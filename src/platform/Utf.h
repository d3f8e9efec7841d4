#pragma once
// UTF-16 <-> UTF-8: UTF-8 is this platform's host code page for every host text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

// Bytes that `text` takes in UTF-8; an unpaired surrogate counts as the replacement '?'.
std::size_t utf8Length(std::u16string_view text);

// Writes at most `capacity` bytes of `text` as UTF-8 into `out`; returns the bytes written. A sequence that
// does not fit whole is not started, so a limit never leaves half a character.
std::size_t encodeUtf8(std::u16string_view text, char* out, std::size_t capacity);

std::string toUtf8(std::u16string_view text);

// Malformed input becomes U+FFFD per maximal subpart, as decoders of the class library do.
std::u16string fromUtf8(std::string_view text);

// A whole number in decimal, as error texts write it.
std::u16string decimalText(std::int64_t value);

// Length of a zero-terminated UTF-16 text; a null pointer is the empty text.
std::u16string_view viewOf(const char16_t* text);

} // namespace ql
