/*
 * Turns a request to add or remove an event handler into a generated managed sink type and a
 * delegate attached to the event. DNRuntime::RegisterEvent finds the event and its target object,
 * then asks the domain's EventRegistry for a suffix and for the sink type whose name ends in it.
 * Both directions run the same path: the suffix stored under the registration's key is what lets a
 * removal find the type that its registration made. The suffix table, the sink assembly and the
 * kept variant descriptor have a lock each, and no two of these are held together here.
 */
#include "EventRegistry.h"

#include "CallbackHandler.h"

#include "core/DNError.h"
#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/Reflection.h"
#include "runtime/DNRuntime.h"
#include "runtime/MemberLookup.h"

#include <exception>
#include <utility>

#include <mono/metadata/exception.h>

namespace ql {
namespace {

using mono::Method;

// The NonPublic bit (0x20) is absent, so the lookup asks for public events only.
constexpr std::int32_t kEventLookupFlags = 0x5C; // FlattenHierarchy | Public | Static | Instance
constexpr std::int32_t kEventNotFound = QL_ERR_EVENT_NOT_FOUND;
constexpr std::int32_t kUnhandledSignature = QL_ERR_CANNOT_CONVERT;
constexpr std::int32_t kMissingSinkMember = QL_ERR_SINK_MEMBER_MISSING;

const Method kNewGuid{"mscorlib", "System", "Guid", "NewGuid()"};
const Method kTypeGetMethodByName{"mscorlib", "System", "Type", "GetMethod(string)"};
const Method kAddEventHandler{"mscorlib", "System.Reflection", "EventInfo",
                              "AddEventHandler(object,System.Delegate)"};
const Method kRemoveEventHandler{"mscorlib", "System.Reflection", "EventInfo",
                                 "RemoveEventHandler(object,System.Delegate)"};

// The address as signed decimal text, so equal pointers give equal key parts; null gives "0".
std::u16string pointerText(const void* value) {
    return decimalText(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(value)));
}

std::u16string newGuidText() {
    return mono::toStringOf(kNewGuid.call(nullptr)).value_or(u"");
}

std::u16string textOf(const Method& property, MonoObject* self) {
    return reflect::text(property, self).value_or(u"");
}

// The delegate's Invoke parameters as a Type[], by-reference types as they are.
MonoArray* invokeParameterTypes(MonoObject* invoke) {
    auto* parameters = reinterpret_cast<MonoArray*>(reflect::kMethodGetParameters.call(invoke));
    if (!parameters) throw DNError(kUnhandledSignature, u"the event's handler type has no parameter list");
    const std::size_t n = mono_array_length(parameters);
    MonoArray* types = MemberLookup::newTypeArray(n);
    // mono_array_setref stores through the collector's write barrier, which a plain element write
    // would skip.
    for (std::size_t i = 0; i < n; ++i)
        mono_array_setref(types, i, reflect::kParamType.call(mono_array_get(parameters, MonoObject*, i)));
    return types;
}

} // namespace

// Runs on every register and unregister call that has found its event; the latest number replaces
// the one before.
void EventRegistry::serve(std::int32_t appDomain) noexcept {
    m_appDomain.store(appDomain);
}

std::optional<std::int32_t> EventRegistry::appDomainId() const noexcept {
    // The field is 64 bits wide so that its "not served" mark lies outside the 32-bit range: every
    // possible domain number, negative ones included, stays distinguishable and the cast back
    // loses nothing.
    const std::int64_t value = m_appDomain.load();
    if (value == kNotServed) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

TypeDescriptorRef EventRegistry::hostVariantDescriptor() noexcept {
    IqlTypeDescriptor* td = nullptr;
    const std::int32_t result = host::GetQLVariantTDForDotNet(&td);
    // Owned before the result is looked at, so a descriptor delivered along with a negative answer
    // is still given back on the early return.
    auto owner = TypeDescriptorRef::Adopt(td);
    if (result < 0) return {};
    return owner;
}

TypeDescriptorRef EventRegistry::variantDescriptor() noexcept {
    {
        std::shared_lock lock(m_variantLock);
        if (m_variantTd) {
            // The reference is taken while the shared lock is held: exchangeSuffix needs the
            // exclusive lock to detach the descriptor, so it cannot release the last reference
            // between the test and this AddRef.
            m_variantTd->lpVtbl->AddRef(m_variantTd);
            return TypeDescriptorRef::Adopt(m_variantTd);
        }
    }
    TypeDescriptorRef fetched = hostVariantDescriptor(); // the host is called holding no lock of ours
    if (!fetched) return fetched;
    // Kept only while a registration lives: the last one's removal, which gives the kept reference back,
    // counts down before it takes this lock.
    std::unique_lock lock(m_variantLock);
    // The lock was free during the host call, so another thread may have stored a descriptor
    // meanwhile. That one stays, and this caller just returns its own.
    if (!m_variantTd && m_registrations.load() > 0) {
        m_variantTd = fetched.get();
        // A second reference: the fetched one leaves with the caller, this one belongs to the
        // member until the last registration goes.
        m_variantTd->lpVtbl->AddRef(m_variantTd);
    }
    return fetched;
}

// With key "16@32", registering stores and returns "16@32@" plus a new GUID; unregistering returns
// that text and erases the entry, and a further unregistration gets an empty suffix. Registering a
// key that is already present replaces its suffix and leaves the count as it was.
std::u16string EventRegistry::exchangeSuffix(bool reg, const std::u16string& key) {
    std::u16string suffix = reg ? key + u"@" + newGuidText() : std::u16string();
    std::size_t left = 0;
    {
        std::lock_guard lock(m_guidTableLock);
        if (reg) {
            m_guidTable[key] = suffix;
        } else if (auto found = m_guidTable.find(key); found != m_guidTable.end()) {
            suffix = std::move(found->second);
            m_guidTable.erase(found);
        }
        left = m_guidTable.size();
        // Published inside the table's lock, so that concurrent changes cannot store their counts
        // out of order.
        m_registrations.store(left);
    }
    // A new registration may slip in before the variant lock is taken. The descriptor is then
    // dropped all the same, and a later variantDescriptor call fetches it again.
    if (left == 0) {
        IqlTypeDescriptor* kept = nullptr;
        {
            std::unique_lock lock(m_variantLock);
            kept = std::exchange(m_variantTd, nullptr);
        }
        // Released after the lock is gone, so the host's code never runs under it.
        if (kept) kept->lpVtbl->Release(kept);
    }
    return suffix;
}

MonoObject* EventRegistry::sinkTypeFor(bool reg, MonoObject* eventInfo, const std::u16string& typeName,
                                       const std::u16string& methodName, const CallbackInfo& info) {
    std::lock_guard lock(m_asmBuilder.lock());
    // Returns before module() is reached, so an unregistration never creates the dynamic assembly.
    if (!reg) return m_asmBuilder.findType(typeName);
    MonoObject* module = m_asmBuilder.module();
    if (MonoObject* existing = m_asmBuilder.findType(typeName)) return existing;
    MonoObject* handlerType = reflect::kEventHandlerType.call(eventInfo);
    // A delegate type's Invoke method carries the event's signature. The sink is generated with
    // the same parameter and return types, because CreateDelegate must be able to bind it to that
    // delegate type.
    MonoObject* invoke = kTypeGetMethodByName.call(handlerType, mono::str(u"Invoke"));
    if (!invoke) throw DNError(kUnhandledSignature, u"the event's handler type has no Invoke method");
    MonoArray* parameterTypes = invokeParameterTypes(invoke);
    MonoObject* returnType = reflect::kMethodReturnType.call(invoke);
    return CallbackHandler::CreateCallbackHandler(module, typeName, methodName, parameterTypes, returnType,
                                                  info);
}

// The object runtime's event operation lives here, beside the sinks it makes.
void DNRuntime::RegisterEvent(bool reg, MonoObject* type, ObjectId object, std::int32_t eventType,
                              std::int32_t flags, std::u16string_view eventName, void* viReference,
                              void* cookie, void* userParameter) {
    if (!type) mono::raise(mono_get_exception_argument_null("type"));
    // A lambda, so the type's name is asked of the runtime only when a failure needs the text.
    const auto message = [&] {
        return u"Error registering event " + textOf(reflect::kTypeFullName, type) + u"." +
               std::u16string(eventName);
    };
    MonoObject* eventInfo = LookupEventInfo(type, eventName, kEventLookupFlags);
    if (!eventInfo) throw DNError(kEventNotFound, message());
    try {
        EventRegistry& registry = EventRegistry::current();
        registry.serve(m_appDomain);
        // Resolved before the registration table changes: a registration refused for its object must not
        // take the place of the live one, which its host's unregistration would then no longer find.
        MonoObject* target = object.Target();
        // The pair of host pointers identifies a registration: viReference 0x10 and cookie 0x20
        // give "16@32". The host must pass the same two values again to unregister.
        const std::u16string key = pointerText(viReference) + u"@" + pointerText(cookie);
        const std::u16string suffix = registry.exchangeSuffix(reg, key);
        // For type Button and event Click the method is "Button_Click", and the sink type is that
        // name followed by the suffix, for example "Button_Click16@32@" and the GUID.
        const std::u16string methodName = textOf(reflect::kTypeName, type) + u"_" + std::u16string(eventName);
        const CallbackInfo info{reinterpret_cast<std::intptr_t>(viReference),
                                reinterpret_cast<std::intptr_t>(userParameter), eventType,
                                reinterpret_cast<std::intptr_t>(cookie), flags};
        MonoObject* sinkType = registry.sinkTypeFor(reg, eventInfo, methodName + suffix, methodName, info);
        // Reached when unregistering finds no sink: an unknown key leaves the suffix empty, and no
        // sink is registered under the bare method name. The call then ends without an error.
        if (!sinkType) return;
        MonoObject* sinkMethod = kTypeGetMethodByName.call(sinkType, mono::str(methodName));
        if (!sinkMethod) throw DNError(kMissingSinkMember, u"the sink type lacks its method " + methodName);
        // Removal builds a fresh delegate instead of keeping the first one. That is enough because
        // .NET delegates compare equal when their type, target and method are equal, and the
        // suffix led back to the same sink method.
        MonoObject* sink =
            reflect::kCreateDelegate.call(nullptr, reflect::kEventHandlerType.call(eventInfo), sinkMethod);
        if (reg)
            kAddEventHandler.call(eventInfo, target, sink);
        else
            kRemoveEventHandler.call(eventInfo, target, sink);
    } catch (const DNError&) {
        // Errors raised with a code of their own pass unchanged; the handler below would replace
        // that code with the general one.
        throw;
    } catch (...) {
        // Everything else, managed exceptions included, is wrapped with the event's name and keeps
        // the original exception as its cause.
        throw DNError(DNError::kDotNetException, message(), std::current_exception());
    }
}

} // namespace ql
