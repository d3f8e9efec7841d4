/*
 * Ranks known names by how few edits separate them from what was typed, and words the best ones as
 * a question. nearestNames calls editDistance for each known name, drops those beyond a limit that
 * grows with the typed length, and sorts the rest. didYouMean only formats the list it is given.
 */
#include "NearestNames.h"

#include <algorithm>
#include <cctype>
#include <numeric>
#include <utility>

namespace qlnet {

namespace {

// The cast matters because tolower is undefined for negative char values. Comparison is by byte,
// so one letter outside ASCII can cost more than one edit.
bool sameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool startsWithIgnoringCase(std::string_view name, std::string_view prefix) {
    return prefix.size() <= name.size() && std::equal(prefix.begin(), prefix.end(), name.begin(),
                                                      [](char a, char b) { return sameLetter(a, b); });
}

} // namespace

std::size_t editDistance(std::string_view a, std::string_view b) {
    // Optimal string alignment over three rows: the one before the previous is needed for swaps.
    std::vector<std::size_t> older(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    // Row 0: turning an empty text into the first j characters of b takes j insertions. If a is
    // empty, this row is already the answer.
    std::iota(previous.begin(), previous.end(), std::size_t{0});
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t cost = sameLetter(a[i - 1], b[j - 1]) ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // A swap of neighbours costs one edit on top of the row two back. "Pritn" against
            // "Print" reaches older[3] + 1 = 1 here, where two substitutions would cost 2.
            if (i > 1 && j > 1 && sameLetter(a[i - 1], b[j - 2]) && sameLetter(a[i - 2], b[j - 1]))
                current[j] = std::min(current[j], older[j - 2] + 1);
        }
        std::swap(older, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::vector<std::string> nearestNames(std::string_view asked, const std::vector<std::string>& known,
                                      std::size_t limit) {
    // A typed name of 5 letters allows 2 edits, one of 12 letters allows 4.
    std::size_t allowed = std::max<std::size_t>(2, asked.size() / 3);
    std::vector<std::pair<std::size_t, const std::string*>> near;
    for (const auto& name : known) {
        std::size_t distance = editDistance(asked, name);
        // A long name that merely continues the typed text is capped at the limit: "Get" against
        // "GetHashCode" is 8 edits but counts as 2, so it stays in yet ranks behind closer names.
        // Empty text is left out because it is a prefix of everything.
        if (!asked.empty() && startsWithIgnoringCase(name, asked)) distance = std::min(distance, allowed);
        if (distance <= allowed) near.emplace_back(distance, &name);
    }
    // A stable sort keeps equally near names in the order of the known list.
    std::stable_sort(near.begin(), near.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> names;
    for (const auto& [distance, name] : near) {
        if (names.size() == limit) break;
        // Overloads repeat a name in the known list; a repeat must not use up a place under the
        // limit.
        if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(*name);
    }
    return names;
}

std::string didYouMean(const std::vector<std::string>& names) {
    if (names.empty()) return {};
    std::string text = "did you mean " + names[0];
    for (std::size_t i = 1; i < names.size(); ++i)
        text += (i + 1 == names.size() ? " or " : ", ") + names[i];
    return text + "?";
}

} // namespace qlnet
