#pragma once
// The end of a task a member handed back, awaited through the reference host's QLRTAwaitTask: its result
// becomes the value to print, and a task that faulted or was canceled fails as an entry fails.
#include "ObjectSession.h"

#include <optional>

namespace qlnet {

// The result of the task behind `task` (still the caller's), with the type its Task<T> declares. Waits at
// most `timeoutSeconds` (none: as long as it takes). Throws EntryFailure with the task's exception text;
// std::runtime_error for the timeout and for a null task.
Value awaitTask(const QLAppDomainSetup& table, const Value& task, std::optional<double> timeoutSeconds);

// "--timeout S" as the wait's bound: a non-negative number of seconds, fractions allowed; else UsageError.
double parseTimeout(const std::string& text);

} // namespace qlnet
