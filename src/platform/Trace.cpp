/*
 * Writes one line to Trace and flushes it immediately, through method handles built on the first
 * call.
 */
#include "Trace.h"

#include "Managed.h"

namespace ql::mono {

void traceLine(std::u16string_view text) {
    static const Method kWriteLine{"System", "System.Diagnostics", "Trace", "WriteLine(string)"};
    static const Method kFlush{"System", "System.Diagnostics", "Trace", "Flush()"};
    kWriteLine.call(nullptr, str(text));
    kFlush.call(nullptr);
}

} // namespace ql::mono
