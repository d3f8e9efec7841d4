#pragma once
// "Did you mean ...?": the known names closest to a misspelt one, by edit distance ignoring case.
#include <string>
#include <string_view>
#include <vector>

namespace qlnet {

// Edits (insert, delete, substitute, swap of neighbours) between two names, letters compared without case.
std::size_t editDistance(std::string_view a, std::string_view b);

// The known names within a third of the asked name's length (at least 2 edits), nearest first, at most
// `limit`; a name that starts with the asked text counts as near. Empty when nothing is close.
std::vector<std::string> nearestNames(std::string_view asked, const std::vector<std::string>& known,
                                      std::size_t limit = 3);

// "did you mean A, B or C?" for the names, or empty text when there are none.
std::string didYouMean(const std::vector<std::string>& names);

} // namespace qlnet
