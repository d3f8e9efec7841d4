/*
 * Splits a written member name into its plain part and its bracketed type arguments. parse finds
 * the outer bracket pair, then cuts the text between at the commas outside inner brackets and
 * trims each piece. The result holds views into the caller's text, which must therefore outlive
 * it. A malformed name sets the problem text and gives nullopt.
 */
#include "GenericMethodName.h"

namespace ql {
namespace {

std::u16string_view trimmed(std::u16string_view text) {
    while (!text.empty() && text.front() == u' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == u' ')
        text.remove_suffix(1);
    return text;
}

// The index of the bracket that closes the one at `open`, or npos.
std::size_t closingOf(std::u16string_view text, std::size_t open) {
    // `open` must index a '[': that bracket raises the depth to 1, and the ']' that brings it back
    // to 0 is the answer.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == u'[') ++depth;
        if (text[i] == u']' && --depth == 0) return i;
    }
    return text.npos;
}

} // namespace

std::optional<GenericMethodName> GenericMethodName::parse(std::u16string_view text, std::u16string& problem) {
    GenericMethodName parsed;
    const std::size_t open = text.find(u'[');
    if (open == text.npos) {
        if (text.find(u']') != text.npos) {
            problem = u"a ']' without its '['";
            return std::nullopt;
        }
        parsed.m_name = text;
        return parsed;
    }
    parsed.m_name = text.substr(0, open);
    if (parsed.m_name.empty()) {
        problem = u"no method name before '['";
        return std::nullopt;
    }
    const std::size_t close = closingOf(text, open);
    if (close == text.npos) {
        problem = u"a '[' without its ']'";
        return std::nullopt;
    }
    if (close + 1 != text.size()) {
        problem = u"text after the closing ']'";
        return std::nullopt;
    }
    // The list between the outer brackets, split at the commas outside inner brackets.
    const std::u16string_view list = text.substr(open + 1, close - open - 1);
    std::size_t start = 0;
    int depth = 0;
    // Runs one step past the end so that the last piece is cut too. `[A, b],C` yields `[A, b]` and
    // `C`, since the first comma lies at depth 1. An empty list still yields one empty piece, so
    // `Name[]` is refused.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == u'[') ++depth;
        if (i < list.size() && list[i] == u']' && --depth < 0) {
            problem = u"a ']' without its '['";
            return std::nullopt;
        }
        if (i < list.size() && (list[i] != u',' || depth != 0)) continue;
        std::u16string_view piece = trimmed(list.substr(start, i - start));
        start = i + 1;
        Argument argument{piece, false};
        if (!piece.empty() && piece.front() == u'[') {
            // The first bracket must close at the last character, which turns down `[A]x` and
            // `[A][B]`.
            if (closingOf(piece, 0) != piece.size() - 1) {
                problem = u"text after the ']' of a type argument";
                return std::nullopt;
            }
            argument = {trimmed(piece.substr(1, piece.size() - 2)), true};
        }
        if (argument.text.empty()) {
            problem = u"an empty type argument";
            return std::nullopt;
        }
        parsed.m_arguments.push_back(argument);
    }
    return parsed;
}

} // namespace ql
