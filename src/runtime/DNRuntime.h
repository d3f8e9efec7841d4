#pragma once
// The object runtime of one domain, owned by the domain's server: it creates objects for the host, calls
// their members (on a control's UI thread where one is bound), answers type questions about them, and keeps
// the domain's converter and its UI control table (the events layer keeps its event registrations, in
// EventRegistry). It lives as long as the domain; there is no teardown.
//
// Every object crosses to the host as an ObjectId; incoming ids in output positions (return slot, out
// arguments, instance slot, a static property's value slot) are released only after the call succeeded and
// replaced by new handles, which the host then owns. Failures raise DNError: member-not-found codes 1316 and
// 1058, everything else 1172 with the runtime's exception as its inner exception.
#include "MemberLookup.h"
#include "SyncInvokeTable.h"
#include "core/ObjectId.h"

#include "convert/QLConvert.h"
#include "platform/GcHandle.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <mono/metadata/object.h>

namespace ql {

class DNRuntime {
  public:
    // Invocation kind 1: a static member of the class; any other value: a member of the target object.
    static constexpr std::int32_t kStaticKind = QL_INVOKE_STATIC;
    // The parameter flag that marks an out (by-reference) argument.
    static constexpr std::int32_t kOutFlag = QL_PARAM_OUT;

    // In the domain it serves, which from now on cannot be unloaded through the host (DomainUnloadGuard).
    explicit DNRuntime(std::int32_t appDomain);
    DNRuntime(const DNRuntime&) = delete;
    DNRuntime& operator=(const DNRuntime&) = delete;

    std::int32_t AppDomainId() const { return m_appDomain; }
    QLConvert& Converter() { return m_QLConvert; }

    // ---- Creation and release ---------------------------------------------------------------------------
    // An object of `type` (a System.Type): client-activated remotely, the proxy of a well-known remote
    // object, or constructed here from the targets of `arguments`. Arguments whose flag has the out bit come
    // back as new handles of what the constructor left; `instance`, when given, receives the object's
    // handle. Any failure other than a DNError becomes "Error creating instance of {0} in assembly {1}".
    void CreateInstance(MonoObject* type, std::span<const std::int32_t> flags, std::span<ObjectId> arguments,
                        ObjectId* instance);
    // Releases the handle; a non-zero removeFlag first drops its object from the UI table.
    void FreeInstance(ObjectId object, std::int32_t removeFlag);
    MonoObject* GetInstance(ObjectId object) const { return object.Target(); }

    // ---- Member invocation ------------------------------------------------------------------------------
    // The method `methodName` of `type` whose parameter types are entries 1.. of `parameterTypes` (a
    // System.Type[] as long as `handles`), called on the target (or statically) with the targets of handles
    // 1..; handles[0] receives the result, out arguments their values. No handles: nothing comes back.
    // `methodName` may carry the type arguments of a generic method (GenericMethodName); malformed brackets
    // raise DNError QL_ERR_INVALID_ARGUMENT, a type argument that does not resolve QL_ERR_TYPE_NOT_FOUND, no
    // generic method of that name, arity and parameter types QL_ERR_METHOD_NOT_FOUND; a violated constraint,
    // an open type argument, or an argument the runtime's invoke cannot take (CallPlan::screen) 1172.
    void InvokeMethod(std::int32_t invokeType, MonoObject* type, ObjectId target,
                      std::u16string_view methodName, MonoArray* parameterTypes,
                      std::span<const std::int32_t> flags, std::span<ObjectId> handles);
    // The same with the runtime's identities of the types (entry 0 the return type, as above): a call that
    // the memo answers makes no System.Type object and no Type[]. `typeIdentity`, when given, is the
    // identity of `type`.
    void InvokeMethod(std::int32_t invokeType, MonoObject* type, ObjectId target,
                      std::u16string_view methodName, std::span<MonoType* const> parameterTypes,
                      std::span<const std::int32_t> flags, std::span<ObjectId> handles,
                      MonoType* typeIdentity = nullptr);
    // Reads the property into `value` (get) or writes its target (set). The instance kind finds a property
    // of exactly `propertyType` without index parameters; the static kind goes by name alone.
    void InvokeProperty(std::int32_t invokeType, MonoObject* type, ObjectId target,
                        std::u16string_view propertyName, MonoObject* propertyType, bool get,
                        ObjectId& value);
    // Reads the field into `value` (get) or writes its target (set). Never marshalled.
    void GetSetField(std::int32_t invokeType, MonoObject* type, ObjectId target,
                     std::u16string_view fieldName, bool get, ObjectId& value);

    // The member lookups (memoised); null when nothing matches. See MemberLookup.
    MonoObject* LookupMethodInfo(MonoObject* type, std::optional<std::u16string_view> name,
                                 MonoArray* parameterTypes, std::int32_t flags) {
        return m_memberLookup.method(type, name, parameterTypes, flags);
    }
    MonoObject* LookupPropertyInfo(MonoObject* type, std::optional<std::u16string_view> name,
                                   MonoObject* propertyType, std::int32_t flags) {
        return m_memberLookup.property(type, name, propertyType, flags);
    }
    MonoObject* LookupEventInfo(MonoObject* type, std::optional<std::u16string_view> name,
                                std::int32_t flags) {
        return m_memberLookup.event(type, name, flags);
    }
    const MemberLookup& Members() const { return m_memberLookup; }

    // ---- Events -----------------------------------------------------------------------------------------
    // Adds (register true) a generated sink for the event `eventName` of `type` to the event of `object`
    // (Zero for a static event), carrying the host's values, or removes the sink of the latest registration
    // with that VI reference and cookie. Unregistering what has no registration does nothing. DNError 1325
    // when there is no such event, 1173 or 1000 when no sink can be made, any other failure 1172 with
    // "Error registering event {0}.{1}". Defined with the rest of event handling, in events/.
    void RegisterEvent(bool reg, MonoObject* type, ObjectId object, std::int32_t eventType,
                       std::int32_t flags, std::u16string_view eventName, void* viReference, void* cookie,
                       void* userParameter);

    // ---- Type queries -----------------------------------------------------------------------------------
    // Describes the run-time type of the object into the host's record; an abstract run-time type raises
    // "Type of object was returned as {0}, which is an abstract type.", object id 0 an argument error.
    void GetTypeInfoForObject(ObjectId object, QLTypeInfo* record);
    static void FreeTypeInfo(QLTypeInfo* record) noexcept;
    // Whether the object is of `type` (a System.Type), derives from it or implements it; false for 0.
    bool IsDownCastOK(ObjectId object, MonoObject* type);
    // The object's COM identity, with one reference for the caller.
    IUnknown* GetIUnknownForObject(ObjectId object);
    // The object behind a COM pointer in a new handle.
    ObjectId GetObjectForIUnknown(IUnknown* pointer);

    // The host data as a .NET value in a new handle owned by the host; 0 for null data or a null value.
    ObjectId ConvertToDNType(void* data, IqlTypeDescriptor* td, MonoObject* type);
    // The handle's target into the host data (the descriptor's default for 0); with `free` the handle is
    // released and set to 0, also when the conversion fails.
    void ConvertToQLType(ObjectId& object, void* data, IqlTypeDescriptor* td, bool free);

  private:
    // The kept method of a call, plain or generic by its name's type arguments; DNError when there is none.
    const MemberLookup::KeptMethod* findMethod(MonoObject* type, std::u16string_view methodName,
                                               std::span<MonoType* const> parameterTypes, std::int32_t flags,
                                               const std::function<std::u16string()>& message,
                                               MonoType* typeIdentity);
    void invokeIdentified(std::int32_t invokeType, MonoObject* type, ObjectId target,
                          std::u16string_view methodName, std::span<MonoType* const> parameterTypes,
                          std::span<const std::int32_t> flags, std::span<ObjectId> handles,
                          const std::function<std::u16string()>& message, MonoType* typeIdentity);
    MonoObject* obtainInstance(MonoObject* type, MonoArray* argumentList);

    std::int32_t m_appDomain;
    QLConvert m_QLConvert; // QLFreesCookies stays true
    SyncInvokeTable m_syncInvokeTable;
    MemberLookup m_memberLookup; // found members, kept for the domain's life
};

} // namespace ql
