// The two version entry points.
#include "EntryAdapter.h"

#include "platform/Managed.h"
#include "reflect/DNObjUtils.h"

namespace ql::entry {

// The host always passes a valid pointer; a null one answers 1 rather than crash. A failure to make the
// text (exhausted memory) answers its code: reporting success without a text would mislead the host.
std::int32_t DNGetCLRVersion(CrossDomainServer& server, char16_t** CLRVersion) noexcept {
    if (!CLRVersion) return QL_ERR_INVALID_ARGUMENT;
    return replyCode(server, [&] {
        static const mono::Method kVersion{"mscorlib", "System", "Environment", "get_Version()"};
        auto text = mono::toStringOf(kVersion.call(nullptr));
        *CLRVersion =
            DNObjUtils::ToUnicodeString(text ? std::optional<std::u16string_view>(*text) : std::nullopt);
    });
}

std::int32_t DNFreeCLRVersion(CrossDomainServer&, char16_t** CLRVersion) noexcept {
    if (!CLRVersion) return QL_ERR_INVALID_ARGUMENT;
    DNObjUtils::FreeUnicodeString(*CLRVersion);
    *CLRVersion = nullptr;
    return 0;
}

} // namespace ql::entry
