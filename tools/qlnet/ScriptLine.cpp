/*
 * Cuts one script line into words in a single pass from left to right, dropping the quote marks
 * but flagging the word that had them, so that callers can tell quoted text from a keyword or a
 * $name.
 */
#include "ScriptLine.h"

#include <stdexcept>

namespace qlnet {

std::vector<Word> splitLine(const std::string& line) {
    std::vector<Word> words;
    std::size_t i = 0;
    auto blank = [&](std::size_t at) { return line[at] == ' ' || line[at] == '\t' || line[at] == '\r'; };
    while (i < line.size()) {
        if (blank(i)) {
            ++i;
            continue;
        }
        if (line[i] == '#') break;
        Word word;
        // Quoted and bare pieces that touch form one word: a"b c"d gives ab cd, and "" alone gives
        // an empty word.
        while (i < line.size() && !blank(i)) {
            const char c = line[i++];
            if (c != '"' && c != '\'') {
                word.text += c;
                continue;
            }
            word.quoted = true;
            bool closed = false;
            while (i < line.size()) {
                const char q = line[i++];
                if (q == c) {
                    closed = true;
                    break;
                }
                // A backslash before any other character stays in the text, so "C:\dir" needs no
                // doubling.
                if (c == '"' && q == '\\' && i < line.size() && (line[i] == '"' || line[i] == '\\')) {
                    word.text += line[i++];
                    continue;
                }
                word.text += q;
            }
            if (!closed) throw std::runtime_error(std::string("the quote ") + c + " is not closed");
        }
        words.push_back(std::move(word));
    }
    return words;
}

} // namespace qlnet
