// The event entry point. Its service is not in this build yet: it keeps its reply kind and answers
// "not available in this build".
#include "EntryAdapter.h"

namespace ql::entry {

std::int32_t DNRegisterEvent(CrossDomainServer& server, std::int32_t, QLAssembly*, const char16_t*,
                             std::int32_t, std::uint32_t, std::uint32_t, const char16_t*, void*, void*, void*,
                             LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

} // namespace ql::entry
