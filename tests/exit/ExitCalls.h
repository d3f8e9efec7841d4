#pragma once
// Entry calls a host makes while it cleans up at a thread's or the process's end. The records and texts are
// literals, which outlive every destructor, so only the library's own state is at stake.
#include "quorlan110.h"

#include <string>

namespace qltest::exits {

// Makes a System.Object, asks two down-casts of it and closes it: "" when every answer is right, else what
// went wrong.
std::string objectRoundTrip(const QLAppDomainSetup& table);

// Calls Contract.Shapes.NullMessage, whose exception has no message: "" when the answer is 1172 with the
// text a message-less exception gets, else what went wrong.
std::string failureWithoutMessage(const QLAppDomainSetup& table);

} // namespace qltest::exits
