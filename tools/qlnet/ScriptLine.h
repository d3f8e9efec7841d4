#pragma once
// The words of one line of a qlnet script.
#include <string>
#include <vector>

namespace qlnet {

struct Word {
    std::string text;
    bool quoted = false; // a quoted word is always text: "null" and "$x" stay as written
};

// Blanks separate words; "..." (with \" and \\) and '...' quote; a # that begins a word begins a comment.
// Throws on an unterminated quote.
std::vector<Word> splitLine(const std::string& line);

} // namespace qlnet
