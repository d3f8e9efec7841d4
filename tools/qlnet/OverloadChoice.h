#pragma once
// Which overload a call means: the one whose parameter count matches and whose parameter types the
// arguments fit best, or the one --types names.
#include "ArgumentConverter.h"

#include <optional>
#include <string>
#include <vector>

namespace qlnet {

// `what` names the member in errors ("static method System.Math.Max"). `types`, when given, lists the
// parameter types by full name ("System.Int64") or by simple name ("Int64"), by-reference ones with "&".
const Overload& chooseOverload(const std::vector<Overload>& candidates, const std::string& what,
                               const std::vector<Argument>& arguments,
                               const std::optional<std::vector<std::string>>& types,
                               ArgumentConverter& converter);

// "T1,T2" split at commas outside brackets; an empty text is an empty list (a call without arguments).
std::vector<std::string> splitTypeList(const std::string& list);

} // namespace qlnet
