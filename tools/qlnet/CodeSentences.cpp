/*
 * Looks an error code up in a table of code and sentence pairs and falls back to one fixed
 * sentence.
 */
#include "CodeSentences.h"

#include "quorlan110.h"

#include <utility>

namespace qlnet {

std::string codeSentence(int32_t code) {
    static const std::pair<int32_t, const char*> kSentences[] = {
#include "CodeSentences.inc"
    };
    for (const auto& [named, sentence] : kSentences)
        if (named == code) return sentence;
    return "a host error code passed through unchanged";
}

} // namespace qlnet
