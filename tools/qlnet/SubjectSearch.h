#pragma once
// Why an entry could not find what it was asked for, in words: which part of the name is wrong (the
// assembly, the class, the member), where qlnet looked, and where the thing is or what is nearest to it.
#include "QlnetHost.h"

#include <string>
#include <vector>

namespace qlnet {

// The sentence for a subject that an entry did not find, or empty when the subject is all there (the failure
// lies elsewhere). `command` is the qlnet command to show a corrected call of ("new"), or empty.
std::string explainMissing(const QLAppDomainSetup& table, const Subject& subject, const std::string& command);

// "did you mean ...?" for a member name among the names a class has; empty when none is near.
std::string nearestMember(const std::string& asked, const std::vector<std::string>& names);

} // namespace qlnet
