#pragma once
// Words from the command line and script lines become .NET strings: bytes that are not UTF-8 are refused
// rather than turned into replacement characters.
#include <optional>
#include <string>
#include <string_view>

namespace qlnet {

// The offset of the first byte that does not begin or continue a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF count as broken), or none.
std::optional<std::size_t> firstInvalidUtf8(std::string_view text);

// Throws UsageError naming `what` and the offending byte when `text` is not UTF-8.
void requireUtf8(std::string_view text, const std::string& what);

} // namespace qlnet
