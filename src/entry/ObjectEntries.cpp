// Entry points through which the host works with .NET objects. Those whose services this build does not
// have yet keep their guards and reply kinds and answer "not available in this build".
#include "EntryAdapter.h"

#include "platform/ManagedException.h"

#include <mono/metadata/exception.h>

namespace ql::entry {

std::int32_t DNCloseInstance(CrossDomainServer& server, std::int32_t instance, std::int32_t) noexcept {
    if (instance == 0) return 0;
    return replyText(server, nullptr, [] { notAvailable(); });
}

std::int32_t DNGetIUnknownForObject(CrossDomainServer& server, std::int32_t, IUnknown**,
                                    LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

std::int32_t DNGetObjectForIUnknown(CrossDomainServer& server, IUnknown*, std::int32_t*,
                                    LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

std::int32_t DNGetTypeInfoForObject(CrossDomainServer& server, std::int32_t, QLTypeInfo*,
                                    LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

std::int32_t DNFreeQLTypeInfo(CrossDomainServer& server, QLTypeInfo* pTypeInfo) noexcept {
    if (!pTypeInfo) return 0;
    return replyCode(server, [] { notAvailable(); });
}

std::int32_t DNConvertToDNType(CrossDomainServer& server, void* pQlData, IqlTypeDescriptor* td,
                               QLAssembly* qlAssembly, const char16_t* typeName, std::int32_t* pDNData,
                               LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        // Without a place for the id the new handle could never be released.
        if (!pDNData) mono::raise(mono_get_exception_argument_null("pDNData"));
        MonoObject* type = typeName ? server.GetType(qlAssembly, typeName) : nullptr;
        *pDNData = server.runtime()->ConvertToDNType(pQlData, td, type).ToNative();
    });
}

std::int32_t DNConvertToQLType(CrossDomainServer& server, std::int32_t* pDNDataObject, void* pQlData,
                               IqlTypeDescriptor* td, std::int32_t bFreeData, LStr*** errStrOut) noexcept {
    if (!pDNDataObject) return 0;
    ObjectId handle(*pDNDataObject);
    const std::int32_t result = replyText(
        server, errStrOut, [&] { server.runtime()->ConvertToQLType(handle, pQlData, td, bFreeData != 0); });
    // With the free flag the handle is gone whatever happened, so the host must not keep the old id.
    if (result == 0 || bFreeData != 0) *pDNDataObject = handle.ToNative();
    return result;
}

std::int32_t DNIsDownCastOK(CrossDomainServer& server, std::int32_t, QLAssembly*, const char16_t*,
                            std::int32_t*, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

std::int32_t DNInvokeProperty(CrossDomainServer& server, std::int32_t, QLAssembly*, const char16_t*,
                              std::int32_t, const char16_t*, std::int32_t*, QLAssembly*, const char16_t*,
                              std::int32_t, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

std::int32_t DNGetSetField(CrossDomainServer& server, std::int32_t, QLAssembly*, const char16_t*,
                           std::int32_t, const char16_t*, std::int32_t*, std::int32_t,
                           LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

std::int32_t DNInvokeMethod(CrossDomainServer& server, std::int32_t, QLAssembly*, const char16_t*,
                            std::int32_t, const char16_t*, std::int32_t, QLAssembly**, const char16_t**,
                            std::int32_t*, std::int32_t*, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

std::int32_t DNCreateInstanceInDomain(CrossDomainServer& server, std::int32_t, QLAssembly*, const char16_t*,
                                      std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*,
                                      LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [] { notAvailable(); });
}

} // namespace ql::entry
