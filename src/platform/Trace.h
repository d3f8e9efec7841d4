#pragma once
// Diagnostic lines through System.Diagnostics.Trace, so the domain's configured listeners see them.
#include <string_view>

namespace ql::mono {

// Trace.WriteLine(text) then Trace.Flush(), in the current domain. Raises what the runtime raises.
void traceLine(std::u16string_view text);

} // namespace ql::mono
