// UTF-16 text of the library as the UTF-8 this host speaks.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace qlrt {

// Writes the UTF-8 of zero-terminated UTF-16 text to out (no terminator) and returns its byte count; with a
// null out only counts. Null text is empty. Unpaired surrogates become U+FFFD.
size_t utf8Encode(const char16_t* text, char* out);

// UTF-8 of zero-terminated UTF-16 text; none for a null pointer.
std::optional<std::string> utf8Of(const char16_t* text);

} // namespace qlrt
