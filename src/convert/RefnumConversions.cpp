// Objects inside host data: .NET refnums hold cookies of the host's object table, each standing for one of
// our object handles; variants are made by the host for a value's run-time type and filled through the
// dispatcher.
#include "QLConvert.h"

#include "SlotAccess.h"
#include "TypeDescriptorRef.h"
#include "TypeInfoCache.h"

#include "core/DNError.h"
#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"

#include <algorithm>
#include <mono/metadata/exception.h>
#include <string>

namespace ql {
namespace {

// The description a variant is asked for: the class's kept one, or a temporary one whose texts are freed
// on every path.
class ScopedTypeInfo {
  public:
    explicit ScopedTypeInfo(MonoClass* klass) : m_kept(TypeInfoCache::find(klass)) {
        if (m_kept) return;
        m_filled = true;
        DNObjUtils::FillTypeInfo(mono::typeObject(klass), &m_info);
        m_kept = TypeInfoCache::keep(klass, m_info);
    }
    ScopedTypeInfo(const ScopedTypeInfo&) = delete;
    ScopedTypeInfo& operator=(const ScopedTypeInfo&) = delete;
    ~ScopedTypeInfo() {
        if (m_filled) DNObjUtils::FreeTypeInfo(&m_info);
    }
    // The host only reads it.
    QLTypeInfo* get() { return m_kept ? const_cast<QLTypeInfo*>(m_kept) : &m_info; }

  private:
    const QLTypeInfo* m_kept;
    bool m_filled = false;
    QLTypeInfo m_info{};
};

} // namespace

MonoObject* QLConvert::FromRefNum(IqlTypeDescriptor* td, std::uint32_t value) {
    const auto refnum =
        TypeDescriptorRef::Borrow(td).QueryInterface<IqlRefnumTypeDescriptor>(IID_IqlRefnumTypeDescriptor);
    if (refnum.GetRefnumKind() != QL_REFNUM_KIND_DOTNET) return FromUL(value);
    const auto dotNet =
        refnum.QueryInterface<IqlDotNetRefnumTypeDescriptor>(IID_IqlDotNetRefnumTypeDescriptor);
    QLContext* context = dotNet.GetContext();
    if (value == 0) return nullptr;
    std::int32_t ignored = 0;
    std::int32_t objectId = 0;
    // A cookie the host does not know stands for no object.
    if (host::DNGetClassInstanceFromCookie(context, value, &ignored, &objectId) != 0) return nullptr;
    return ObjectId(objectId).Target();
}

void QLConvert::ToRefNum(MonoObject* value, IqlTypeDescriptor* td, void* slot) {
    const auto refnum =
        TypeDescriptorRef::Borrow(td).QueryInterface<IqlRefnumTypeDescriptor>(IID_IqlRefnumTypeDescriptor);
    const bool dotNet = refnum.GetRefnumKind() == QL_REFNUM_KIND_DOTNET;
    slot::store<std::uint32_t>(slot, 0);
    if (!dotNet || !value) return;
    // Room for the cookie first: once the host has issued it, recording it cannot fail.
    if (!m_qlFreesCookies) m_cookieList.reserveOne();
    ObjectId handle(value);
    // The slot may be packed, so the host writes the cookie into an aligned local.
    std::uint32_t cookie = 0;
    const std::int32_t result =
        host::DNAllocCookieForObject(m_appDomain, handle.ToNative(), m_qlFreesCookies ? 1 : 0, &cookie);
    if (result != 0) {
        // No cookie holds the handle, so nobody else could ever release it.
        handle.Finalize();
        throw DNError(result, u"the host could not issue a cookie for the object (host error " +
                                  decimalText(result) + u")");
    }
    slot::store(slot, cookie);
    if (!m_qlFreesCookies) m_cookieList.add(cookie);
}

void QLConvert::ToQlVariant(MonoObject* value, void* slot) {
    if (!value) mono::raise(mono_get_exception_argument_null("value"));
    if (!slot) mono::raise(mono_get_exception_argument_null("slot"));
    ScopedTypeInfo typeInfo(mono_object_get_class(value));
    // As with refnums, the host fills an aligned local, which then goes to the (possibly packed) slot.
    QlVariant* variant = slot::load<QlVariant*>(slot);
    IqlTypeDescriptor* contentTd = nullptr;
    void* content = nullptr;
    const std::int32_t result =
        host::InitQlVarToDNTypeAndGetContents(m_appDomain, typeInfo.get(), &variant, &contentTd, &content);
    slot::store(slot, variant);
    // Released before the type description, also when the host handed one out with its failure.
    const auto contentDescriptor = TypeDescriptorRef::Adopt(contentTd);
    if (result != 0)
        throw DNError(result, u"the host could not make a variant for a value of type " +
                                  mono::typeNameOf(value) + u" (host error " + decimalText(result) + u")");
    ConvertToQLType(value, content, contentDescriptor.get());
}

void QLConvert::ReleaseQlDotNetRefNum(std::uint32_t value, IqlTypeDescriptor* td) {
    if (value == 0 || !td) mono::raise(mono_get_exception_argument_null("MagicCookie"));
    const auto refnum =
        TypeDescriptorRef::Borrow(td).QueryInterface<IqlRefnumTypeDescriptor>(IID_IqlRefnumTypeDescriptor);
    if (refnum.GetRefnumKind() == QL_REFNUM_KIND_DOTNET) host::DNReleaseCookie(value);
}

} // namespace ql
