// Entry points through which the host works with .NET objects: each checks its pointers, looks up the
// classes the host names, rebuilds handles from object ids, calls one operation of the domain's DNRuntime
// and writes the results back. Handle arrays and instance slots are written back only after the operation
// succeeded; after a failure they hold what the host passed.
#include "EntryAdapter.h"

#include "core/NameLimits.h"
#include "platform/Managed.h"
#include "platform/ManagedException.h"
#include "platform/Utf.h"

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <mono/metadata/exception.h>

namespace ql::entry {
namespace {

// An out-parameter the result would be written through; null would lose a new handle or reference.
template <typename T> void requireOut(T* pointer, const char* name) {
    if (!pointer) mono::raise(mono_get_exception_argument_null(name));
}

// One of the host's parallel arrays of a call: exactly numParams entries, none read when it is 0.
template <typename T> std::span<T> hostArray(T* array, std::int32_t numParams, const char* name) {
    if (numParams < 0) mono::raise(mono_get_exception_argument_out_of_range("numParams"));
    if (numParams > 0) requireOut(array, name);
    return {array, static_cast<std::size_t>(numParams)};
}

// With the free flag the host gives an id up whatever becomes of the call: it reads 0 afterwards, and a
// release that fails is not the failure the host hears about.
void releaseGivenUp(ObjectId& handle) noexcept {
    const ObjectId given = std::exchange(handle, ObjectId::Zero);
    try {
        ObjectId(given).Finalize();
    } catch (...) {
    }
}

// `n` values of one call, in place for the usual few and on the heap beyond them.
template <typename T> class CallValues {
  public:
    explicit CallValues(std::size_t n) {
        if (n > m_inline.size()) m_heap.resize(n);
        m_values = {n > m_inline.size() ? m_heap.data() : m_inline.data(), n};
    }
    CallValues(const CallValues&) = delete; // the span may point into this object
    CallValues& operator=(const CallValues&) = delete;
    std::span<T> span() const { return m_values; }
    T& operator[](std::size_t i) const { return m_values[i]; }

  private:
    std::array<T, 8> m_inline{};
    std::vector<T> m_heap;
    std::span<T> m_values;
};

class CallHandles : public CallValues<ObjectId> {
  public:
    explicit CallHandles(std::span<const std::int32_t> ids) : CallValues(ids.size()) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            (*this)[i] = ObjectId(ids[i]);
    }
    void writeBack(std::span<std::int32_t> ids) const {
        for (std::size_t i = 0; i < ids.size(); ++i)
            ids[i] = (*this)[i].ToNative();
    }
};

} // namespace

std::int32_t DNCloseInstance(CrossDomainServer& server, std::int32_t instance,
                             std::int32_t removeObjFromSyncInvokeTable) noexcept {
    if (instance == 0) return 0;
    return replyText(server, nullptr, [&] {
        server.runtime()->FreeInstance(ObjectId(instance), removeObjFromSyncInvokeTable);
    });
}

std::int32_t DNGetIUnknownForObject(CrossDomainServer& server, std::int32_t objectId, IUnknown** ppIUnknown,
                                    LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        requireOut(ppIUnknown, "ppIUnknown");
        *ppIUnknown = server.runtime()->GetIUnknownForObject(ObjectId(objectId));
    });
}

std::int32_t DNGetObjectForIUnknown(CrossDomainServer& server, IUnknown* pIUnknown, std::int32_t* pObjectId,
                                    LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        requireOut(pObjectId, "pObjectId");
        *pObjectId = server.runtime()->GetObjectForIUnknown(pIUnknown).ToNative();
    });
}

std::int32_t DNGetTypeInfoForObject(CrossDomainServer& server, std::int32_t objectId, QLTypeInfo* pTypeInfo,
                                    LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut,
                     [&] { server.runtime()->GetTypeInfoForObject(ObjectId(objectId), pTypeInfo); });
}

std::int32_t DNFreeQLTypeInfo(CrossDomainServer& server, QLTypeInfo* pTypeInfo) noexcept {
    if (!pTypeInfo) return 0;
    return replyCode(server, [&] { DNRuntime::FreeTypeInfo(pTypeInfo); });
}

std::int32_t DNConvertToDNType(CrossDomainServer& server, void* pQlData, IqlTypeDescriptor* td,
                               QLAssembly* qlAssembly, const char16_t* typeName, std::int32_t* pDNData,
                               LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        requireOut(pDNData, "pDNData");
        MonoObject* type = typeName ? server.GetType(qlAssembly, typeName) : nullptr;
        *pDNData = server.runtime()->ConvertToDNType(pQlData, td, type).ToNative();
    });
}

std::int32_t DNConvertToQLType(CrossDomainServer& server, std::int32_t* pDNDataObject, void* pQlData,
                               IqlTypeDescriptor* td, std::int32_t bFreeData, LStr*** errStrOut) noexcept {
    // No id to read is no object to convert: refused like every other null output, not answered 0.
    if (!pDNDataObject)
        return replyText(server, errStrOut, [&] { requireOut(pDNDataObject, "pDNDataObject"); });
    ObjectId handle(*pDNDataObject);
    const std::int32_t result = replyText(server, errStrOut, [&] {
        if (!pQlData) {
            if (bFreeData != 0) releaseGivenUp(handle);
            requireOut(pQlData, "pQlData"); // nothing to convert into
        }
        server.runtime()->ConvertToQLType(handle, pQlData, td, bFreeData != 0);
    });
    // With the free flag the handle is gone whatever happened, so the host must not keep the old id.
    if (result == 0 || bFreeData != 0) *pDNDataObject = handle.ToNative();
    return result;
}

std::int32_t DNIsDownCastOK(CrossDomainServer& server, std::int32_t objectId, QLAssembly* qlAssembly,
                            const char16_t* typeName, std::int32_t* isOK, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        requireOut(isOK, "isOK");
        MonoObject* type = server.GetType(qlAssembly, typeName);
        *isOK = server.runtime()->IsDownCastOK(ObjectId(objectId), type) ? 1 : 0;
    });
}

std::int32_t DNInvokeProperty(CrossDomainServer& server, std::int32_t invokeType, QLAssembly* qlAssembly,
                              const char16_t* typeName, std::int32_t objectId, const char16_t* propertyName,
                              std::int32_t* pParam, QLAssembly* qlPropTypeAssembly,
                              const char16_t* propTypeName, std::int32_t getProp,
                              LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        requireOut(pParam, "pParam");
        MonoObject* type = server.GetType(qlAssembly, typeName);
        MonoObject* propertyType = server.GetType(qlPropTypeAssembly, propTypeName);
        ObjectId value(*pParam);
        server.runtime()->InvokeProperty(invokeType, type, ObjectId(objectId),
                                         NameLimits::checkedMemberName(propertyName), propertyType,
                                         getProp != 0, value);
        *pParam = value.ToNative();
    });
}

std::int32_t DNGetSetField(CrossDomainServer& server, std::int32_t invokeType, QLAssembly* qlAssembly,
                           const char16_t* typeName, std::int32_t objectId, const char16_t* fieldName,
                           std::int32_t* pParam, std::int32_t getField, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        requireOut(pParam, "pParam");
        MonoObject* type = server.GetType(qlAssembly, typeName);
        ObjectId value(*pParam);
        server.runtime()->GetSetField(invokeType, type, ObjectId(objectId),
                                      NameLimits::checkedMemberName(fieldName), getField != 0, value);
        *pParam = value.ToNative();
    });
}

std::int32_t DNInvokeMethod(CrossDomainServer& server, std::int32_t invokeType, QLAssembly* qlAssembly,
                            const char16_t* typeName, std::int32_t objectId, const char16_t* methodName,
                            std::int32_t numParams, QLAssembly** paramTypeAssemblies,
                            const char16_t** paramTypeNames, std::int32_t* paramFlagArray,
                            std::int32_t* paramDataArray, LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        CrossDomainServer::CallLookups lookups;
        MonoType* typeIdentity = nullptr;
        MonoObject* type = server.GetType(qlAssembly, typeName, lookups, typeIdentity);
        auto assemblies = hostArray(paramTypeAssemblies, numParams, "paramTypeAssemblies");
        auto names = hostArray(paramTypeNames, numParams, "paramTypeNames");
        auto flags = hostArray(paramFlagArray, numParams, "paramFlagArray");
        auto ids = hostArray(paramDataArray, numParams, "paramDataArray");
        CallValues<MonoType*> types(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            types[i] = server.GetTypeIdentity(assemblies[i], names[i], lookups);
        CallHandles handles(ids);
        const std::u16string_view name = NameLimits::checkedMemberName(methodName);
        server.runtime()->InvokeMethod(invokeType, type, ObjectId(objectId), name,
                                       std::span<MonoType* const>(types.span()), flags, handles.span(),
                                       typeIdentity);
        handles.writeBack(ids);
    });
}

std::int32_t DNCreateInstanceInDomain(CrossDomainServer& server, std::int32_t /*isDesigntime*/,
                                      QLAssembly* qlAssembly, const char16_t* typeName,
                                      std::int32_t numParams, std::int32_t* paramFlagArray,
                                      std::int32_t* paramDataArray, std::int32_t* pInstance,
                                      LStr*** errStrOut) noexcept {
    return replyText(server, errStrOut, [&] {
        MonoObject* type = server.GetType(qlAssembly, typeName);
        auto flags = hostArray(paramFlagArray, numParams, "paramFlagArray");
        auto ids = hostArray(paramDataArray, numParams, "paramDataArray");
        std::optional<ObjectId> instance;
        if (pInstance) instance = ObjectId(*pInstance);
        CallHandles handles(ids);
        server.runtime()->CreateInstance(type, flags, handles.span(), instance ? &*instance : nullptr);
        handles.writeBack(ids);
        if (pInstance) *pInstance = instance->ToNative();
    });
}

} // namespace ql::entry
