// Entry points through which the host browses .NET. Those whose services this build does not have yet
// keep their guards and reply kinds and answer "not available in this build".
#include "EntryAdapter.h"

#include "platform/Managed.h"
#include "reflect/DNObjUtils.h"

namespace ql::entry {

std::int32_t DNDiscoverAssembly(CrossDomainServer& server, QLAssembly*, QLAssembly* qlAssemblyOut,
                                std::int32_t* pIsDifferentAssembly) noexcept {
    if (!qlAssemblyOut || !pIsDifferentAssembly) return 1;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNLookupAssemblyName(CrossDomainServer& server, const char16_t* absolutePath, char16_t** pBstr,
                                  LStr*** errStrOut) noexcept {
    if (!absolutePath) return 1;
    static const mono::Method kGetAssemblyName{"mscorlib", "System.Reflection", "AssemblyName",
                                               "GetAssemblyName(string)"};
    static const mono::Method kFullName{"mscorlib", "System.Reflection", "AssemblyName", "get_FullName()"};
    return runEntry(
        server,
        [&] {
            MonoObject* name = kGetAssemblyName.call(nullptr, mono::str(absolutePath));
            auto* fullName = reinterpret_cast<MonoString*>(kFullName.call(name));
            char16_t* bstr = DNObjUtils::ToBSTR(mono::toU16(fullName));
            if (pBstr)
                *pBstr = bstr;
            else
                DNObjUtils::FreeBSTR(bstr);
        },
        [errStrOut](const std::exception_ptr& failure) noexcept {
            // A missing file is 1589 and anything else 2, unless an error object carries its own code.
            std::int32_t result = 2;
            try {
                std::rethrow_exception(failure);
            } catch (const mono::ManagedException& managed) {
                if (mono::typeNameOf(managed.object()) == u"System.IO.FileNotFoundException") result = 1589;
            } catch (...) {
            }
            if (auto error = DNError::DNErrorFromException(failure))
                result = DNError::ExtractErrorMsg(*error, errStrOut);
            return result;
        });
}

std::int32_t DNFreeAssembly(CrossDomainServer& server, QLAssembly* pAssembly) noexcept {
    if (!pAssembly) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNListAssembliesInGAC(CrossDomainServer& server, QLAssemblyList** ppAssemblyList) noexcept {
    if (!ppAssemblyList) return 1;
    *ppAssemblyList = nullptr;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNListAllLoadedAssemblies(CrossDomainServer& server,
                                       QLAssemblyInfoForDisplayList** ppAssemList) noexcept {
    if (!ppAssemList) return 1;
    *ppAssemList = nullptr;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNGetReferencedAssemblies(CrossDomainServer& server, QLAssembly*,
                                       QLAssemblyList** ppAssemblyList) noexcept {
    if (!ppAssemblyList) return 1;
    *ppAssemblyList = nullptr;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNListClassesInAssembly(CrossDomainServer& server, QLAssemblyInfo*, std::int32_t) noexcept {
    return replyFixed(server, 5, [] { notAvailable(); });
}

std::int32_t DNGetClassInfo(CrossDomainServer& server, QLAssembly*, const char16_t*, QLClassInfo*) noexcept {
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNListMethodsInClass(CrossDomainServer& server, QLAssembly*, const char16_t*,
                                  QLMethList** ppMethodList, std::int32_t) noexcept {
    if (ppMethodList) *ppMethodList = nullptr;
    return replyFixed(server, 6, [] { notAvailable(); });
}

std::int32_t DNFreeAssemblyList(CrossDomainServer& server, QLAssemblyList** ppAssemblyList) noexcept {
    if (!ppAssemblyList || !*ppAssemblyList) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNFreeAssemblyInfoForDisplayList(CrossDomainServer& server,
                                              QLAssemblyInfoForDisplayList** ppAssemList) noexcept {
    if (!ppAssemList || !*ppAssemList) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNFreeNamespaceArray(CrossDomainServer& server, QLNamespaceInfo** ppNameSpaceArray,
                                  std::int32_t) noexcept {
    if (!ppNameSpaceArray) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNFreeQLClassInfo(CrossDomainServer& server, QLClassInfo* pClassInfo) noexcept {
    if (!pClassInfo) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNFreeQLMethList(CrossDomainServer& server, QLMethList* pMethodList) noexcept {
    if (!pMethodList) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNListPropsInClass(CrossDomainServer& server, QLAssembly*, const char16_t*,
                                QLPropList** ppPropList) noexcept {
    if (ppPropList) *ppPropList = nullptr;
    return replyFixed(server, 7, [] { notAvailable(); });
}

std::int32_t DNFreeQLPropList(CrossDomainServer& server, QLPropList* pPropList) noexcept {
    if (!pPropList) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNListEventsInClass(CrossDomainServer& server, QLAssembly*, const char16_t*,
                                 QLEventList** ppEventList) noexcept {
    if (ppEventList) *ppEventList = nullptr;
    return replyFixed(server, 8, [] { notAvailable(); });
}

std::int32_t DNFreeQLEventList(CrossDomainServer& server, QLEventList* pEventList) noexcept {
    if (!pEventList) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNClassInheritsFrom(CrossDomainServer& server, QLAssembly*, const char16_t*, QLAssembly*,
                                 const char16_t*, std::int32_t*) noexcept {
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNGetIconForType(CrossDomainServer& server, QLAssembly*, const char16_t*, HICON*,
                              LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

} // namespace ql::entry
