// The event entry point: registers or unregisters the host's callback on a .NET event.
#include "EntryAdapter.h"

#include "core/NameLimits.h"

namespace ql::entry {

// A zero bReg takes the same path as a non-zero one, so unregistering also needs a type that can
// still be found: a failed lookup ends the call before RegisterEvent is reached.
std::int32_t DNRegisterEvent(CrossDomainServer& server, std::int32_t bReg, QLAssembly* qlAssembly,
                             const char16_t* typeName, std::int32_t objectId, std::uint32_t eType,
                             std::uint32_t eFlags, const char16_t* szEventName, void* viCBRef, void* cookie,
                             void* userParam, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        MonoObject* type = server.GetType(qlAssembly, typeName);
        // The casts keep the 32 bits and change only the sign reading: 0xFFFFFFFF arrives as -1.
        server.runtime()->RegisterEvent(bReg != 0, type, ObjectId(objectId), static_cast<std::int32_t>(eType),
                                        static_cast<std::int32_t>(eFlags),
                                        NameLimits::checkedMemberName(szEventName), viCBRef, cookie,
                                        userParam);
    });
}

} // namespace ql::entry
