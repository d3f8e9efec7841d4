/*
 * Carries out what the host asks of .NET objects that it knows only as ObjectId handles: creating
 * and releasing them, using their methods, properties and fields, describing their types and
 * converting their values. A member operation first rejects a null type, then does its work inside
 * wrapMemberFailure, so that later failures reach the caller as DNError. Both InvokeMethod
 * overloads meet in invokeIdentified, which looks the method up, gathers the targets of the
 * handles, makes the call and exchanges the output handles last. The member lookup and the UI
 * table are shared by all calls on one DNRuntime; instance methods and properties ask the table
 * for a UI object, while static members and fields are used without one.
 */
#include "DNRuntime.h"

#include "ControlHooks.h"
#include "DomainUnloadGuard.h"
#include "GenericMethodName.h"
#include "InlineList.h"
#include "OutputHandles.h"
#include "TypeArguments.h"
#include "WindowsForms.h"

#include "core/DNError.h"
#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"
#include "reflect/Reflection.h"

#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <vector>

#include <mono/metadata/exception.h>
#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;

// Binding flags of the member operations.
constexpr std::int32_t kMethodInstance = 0x154; // InvokeMethod | FlattenHierarchy | Public | Instance
// Differs from the instance set in one bit: 0x8 (Static) stands in place of 0x4 (Instance).
constexpr std::int32_t kMethodStatic = 0x158;   // InvokeMethod | FlattenHierarchy | Public | Static
constexpr std::int32_t kPropertyGet = 0x1054;   // GetProperty | FlattenHierarchy | Public | Instance
constexpr std::int32_t kPropertySet = 0x2054;   // SetProperty | FlattenHierarchy | Public | Instance
// GetProperty (0x1000) or SetProperty (0x2000) with FlattenHierarchy, Public and Static.
// FlattenHierarchy (0x40) is what lets a static member inherited from a base class be found
// through the derived type.
constexpr std::int32_t kStaticPropertyGet = 0x1058;
constexpr std::int32_t kStaticPropertySet = 0x2058;
// GetField (0x400) or SetField (0x800) with the same 0x58 as the static property flags:
// FlattenHierarchy, Public and Static.
constexpr std::int32_t kStaticFieldGet = 0x458;
constexpr std::int32_t kStaticFieldSet = 0x858;
constexpr std::int32_t kPublicInstance = 0x14; // remote activation

// The two client type queries return the matching configuration entry, or null when the type is
// not configured for that kind of remoting. obtainInstance uses them both as the test and as the
// source of the URL.
const Method kIsActivatedClientType{"mscorlib", "System.Runtime.Remoting", "RemotingConfiguration",
                                    "IsRemotelyActivatedClientType(System.Type)"};
const Method kIsWellKnownClientType{"mscorlib", "System.Runtime.Remoting", "RemotingConfiguration",
                                    "IsWellKnownClientType(System.Type)"};
const Method kApplicationUrl{"mscorlib", "System.Runtime.Remoting", "ActivatedClientTypeEntry",
                             "get_ApplicationUrl()"};
const Method kObjectUrl{"mscorlib", "System.Runtime.Remoting", "WellKnownClientTypeEntry", "get_ObjectUrl()"};
const Method kUrlAttributeCtor{"mscorlib", "System.Runtime.Remoting.Activation", "UrlAttribute",
                               ".ctor(string)"};
const Method kCreateInstanceActivated{"mscorlib", "System", "Activator",
                                      "CreateInstance(System.Type,System.Reflection.BindingFlags,"
                                      "System.Reflection.Binder,object[],System.Globalization.CultureInfo,"
                                      "object[])"};
const Method kCreateInstance{"mscorlib", "System", "Activator", "CreateInstance(System.Type,object[])"};
const Method kGetObject{"mscorlib", "System", "Activator", "GetObject(System.Type,string)"};

// Serves static properties and static fields alike; the binding flags passed along decide which
// kind of member is meant and whether it is read or written.
const Method kInvokeMember{
    "mscorlib", "System", "Type",
    "InvokeMember(string,System.Reflection.BindingFlags,System.Reflection.Binder,object,"
    "object[])"};
const Method kFieldGetValue{"mscorlib", "System.Reflection", "FieldInfo", "GetValue(object)"};
const Method kFieldSetValue{"mscorlib", "System.Reflection", "FieldInfo", "SetValue(object,object)"};

const Method kObjectGetType{"mscorlib", "System", "Object", "GetType()"};
const Method kIsInstanceOfType{"mscorlib", "System", "Type", "IsInstanceOfType(object)"};
const Method kGetObjectForIUnknown{"mscorlib", "System.Runtime.InteropServices", "Marshal",
                                   "GetObjectForIUnknown(intptr)"};

// The targets of `handles` as an object[], in order; null for none, as the platform takes "no arguments".
MonoArray* targetsOf(std::span<const ObjectId> handles) {
    if (handles.empty()) return nullptr;
    MonoArray* list = mono::objectArray(handles.size());
    // The references are stored with mono_array_setref because a plain store into a managed array
    // would bypass the collector's write barrier.
    for (std::size_t i = 0; i < handles.size(); ++i)
        mono_array_setref(list, i, handles[i].Target());
    return list;
}

// The index is not checked here: callers pass positions they derived from the same list when they
// built it.
MonoObject* elementOf(MonoArray* list, std::size_t i) {
    return mono_array_get(list, MonoObject*, i);
}

// A null property value becomes empty text, so composing an error message does not fail for lack
// of a name.
std::u16string textOf(const Method& property, MonoObject* self) {
    return reflect::text(property, self).value_or(u"");
}

// The three pieces of a member error: "Error calling static method N.C.M" and its siblings.
std::u16string memberError(const char16_t* verb, bool isStatic, const char16_t* member, MonoObject* type,
                           std::u16string_view name) {
    return std::u16string(verb) + (isStatic ? u" static" : u"") + u" " + member + u" " +
           textOf(reflect::kTypeFullName, type) + u"." + std::u16string(name);
}

// A member failure that is not already the library's own error becomes one, with the runtime's exception
// unchanged inside (an exception of the member itself arrives wrapped by the platform's invocation).
template <typename Body> void wrapMemberFailure(Body&& body, const auto& message) {
    // The order of the handlers matters: a DNError passes through with its own code, and only what
    // is left over gets the general code. The message is a callable because its text needs
    // reflection calls, which a successful call should not pay for.
    try {
        body();
    } catch (const DNError&) {
        throw;
    } catch (...) {
        throw DNError(DNError::kDotNetException, message(), std::current_exception());
    }
}

// Counts arguments only, without the return slot: a call with nine handles (one result, eight
// arguments) still fits, one with ten goes straight to an object[].
constexpr std::size_t kInlineArguments = 8;

// The runtime's identities of the first `n` types of a System.Type[], on the stack for the usual few.
class TypeIdentities {
  public:
    // The caller guarantees that `types` has at least `n` entries; it may be null only when `n` is
    // 0, since then the loop never reads it. A null entry is kept as a null identity instead of
    // failing here.
    TypeIdentities(MonoArray* types, std::size_t n) {
        // Up to eight identities stay in the inline array and the vector allocates nothing; for
        // nine or more the vector is sized before its data pointer is taken, so that the span
        // stays valid.
        if (n > m_inline.size()) m_heap.resize(n);
        MonoType** out = n > m_inline.size() ? m_heap.data() : m_inline.data();
        for (std::size_t i = 0; i < n; ++i) {
            MonoObject* type = mono_array_get(types, MonoObject*, i);
            out[i] =
                type ? mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type)) : nullptr;
        }
        m_span = {out, n};
    }
    TypeIdentities(const TypeIdentities&) = delete; // the span may point into this object
    TypeIdentities& operator=(const TypeIdentities&) = delete;
    std::span<MonoType* const> span() const { return m_span; }

  private:
    std::array<MonoType*, 8> m_inline{};
    std::vector<MonoType*> m_heap;
    std::span<MonoType* const> m_span;
};

// Checked before anything else: every error text names the class.
void requireType(MonoObject* type) {
    if (!type) mono::raise(mono_get_exception_argument_null("type"));
}

// Only methods take type arguments.
template <typename Message> void refuseTypeArguments(std::u16string_view name, const Message& message) {
    // A closing bracket is refused as well, so that a malformed name such as "Size]" gets this
    // explanation and not a plain member-not-found error.
    if (GenericMethodName::hasTypeArguments(name) || name.find(u']') != name.npos)
        throw DNError(QL_ERR_INVALID_ARGUMENT,
                      message() + u": only a method name can carry type arguments in brackets");
}

// Raises a System.Exception from the core library with this text; the message is converted because
// the Mono call takes UTF-8.
[[noreturn]] void raiseSystemException(const std::u16string& message) {
    mono::raise(
        mono_exception_from_name_msg(mono_get_corlib(), "System", "Exception", toUtf8(message).c_str()));
}

} // namespace

// Must run while the served domain is the current one: the guard is given the current domain,
// whereas the id is merely stored and passed to the converter.
DNRuntime::DNRuntime(std::int32_t appDomain) : m_appDomain(appDomain), m_QLConvert(appDomain) {
    DomainUnloadGuard::serve(mono_domain_get());
}

// ---- Creation and release -------------------------------------------------------------------------------

MonoObject* DNRuntime::obtainInstance(MonoObject* type, MonoArray* argumentList) {
    // The remoting configuration is asked before anything is constructed, since a type registered
    // as remote must not be created locally. Client activation comes first, then the well-known
    // object, then the ordinary constructor.
    if (MonoObject* entry = kIsActivatedClientType.call(nullptr, type)) {
        MonoObject* url = mono_object_new(mono_domain_get(), kUrlAttributeCtor.owner());
        kUrlAttributeCtor.call(url, kApplicationUrl.call(entry));
        // The URL travels as an activation attribute, which is why this path needs the long
        // CreateInstance overload; the constructor arguments go along unchanged.
        MonoArray* attributes = mono::objectArray({url});
        return kCreateInstanceActivated.call(nullptr, type, kPublicInstance, nullptr, argumentList, nullptr,
                                             attributes);
    }
    // A well-known object is reached by its URL alone, so the constructor arguments are not used
    // on this path.
    if (MonoObject* entry = kIsWellKnownClientType.call(nullptr, type))
        return kGetObject.call(nullptr, type, kObjectUrl.call(entry));
    // The constructor receives this very list, so by-reference parameters leave their outputs in it.
    return kCreateInstance.call(nullptr, type, argumentList);
}

void DNRuntime::CreateInstance(MonoObject* type, std::span<const std::int32_t> flags,
                               std::span<ObjectId> arguments, ObjectId* instance) {
    // Stands outside the try block because the handler below reads the type's name for its message
    // and could not do so for a null type.
    requireType(type);
    try {
        // This list is kept until the end: the constructor writes its by-reference results into
        // it, and the new handles are made from those elements.
        MonoArray* argumentList = targetsOf(arguments);
        OutputHandles outputs;
        std::vector<std::size_t> outArguments;
        // The shorter of the two spans sets the limit, so arguments without a flag count as plain
        // inputs.
        for (std::size_t i = 0; i < flags.size() && i < arguments.size(); ++i) {
            if (!(flags[i] & kOutFlag)) continue;
            outputs.add(arguments[i]);
            outArguments.push_back(i);
        }
        // Added last on purpose: its position among the outputs then equals outArguments.size(),
        // which is how the callback below recognises it.
        if (instance) outputs.add(*instance);

        MonoObject* object = obtainInstance(type, argumentList);
        // Before any handle changes, so that a failure here leaves the host's ids as they were.
        if (forms::controlClassOf(object)) ControlHooks::attachHandleCreated(object);
        // With three arguments of which only the second is out, outArguments is {1}: output 0
        // takes element 1 of the list, and output 1, the instance slot, takes the new object.
        outputs.replace([&](std::size_t k) {
            return k < outArguments.size() ? elementOf(argumentList, outArguments[k]) : object;
        });
    } catch (const DNError&) {
        throw;
    } catch (...) {
        throw DNError(u"Error creating instance of " + textOf(reflect::kTypeName, type) + u" in assembly " +
                          textOf(reflect::kTypeAssemblyQualifiedName, type),
                      std::current_exception());
    }
}

void DNRuntime::FreeInstance(ObjectId object, std::int32_t removeFlag) {
    // The table entry has to go first, because the object is found through the handle that the
    // next step releases.
    if (removeFlag != 0) m_syncInvokeTable.RemoveControl(object.Target());
    object.Finalize();
}

// ---- Member invocation ----------------------------------------------------------------------------------

const MemberLookup::KeptMethod* DNRuntime::findMethod(MonoObject* type, std::u16string_view methodName,
                                                      std::span<MonoType* const> parameterTypes,
                                                      std::int32_t flags,
                                                      const std::function<std::u16string()>& message,
                                                      MonoType* typeIdentity) {
    std::u16string problem;
    // Plain names pass through the parser too; it yields nothing only for malformed brackets, and
    // `problem` then says what is wrong with them.
    const std::optional<GenericMethodName> parsed = GenericMethodName::parse(methodName, problem);
    if (!parsed)
        throw DNError(QL_ERR_INVALID_ARGUMENT,
                      message() + u": the type arguments of the method name are malformed (" + problem +
                          u")");
    // A name without type arguments is looked up as it stands, and a miss needs no further reason
    // than the message itself.
    if (!parsed->isGeneric()) {
        const MemberLookup::KeptMethod* kept =
            m_memberLookup.methodEntry(type, methodName, parameterTypes, flags, typeIdentity);
        if (!kept) throw DNError(QL_ERR_METHOD_NOT_FOUND, message());
        return kept;
    }
    // Handed to the lookup as a callable and not as a finished array, so that the System.Type
    // objects are made only if the lookup asks for them.
    const auto typeArguments = [&]() -> MonoArray* {
        std::size_t unresolved = 0;
        MonoArray* types = TypeArguments::resolve(type, *parsed, unresolved);
        // Positions are counted from 1 in the text: index 0 of a method Map with the argument text
        // 'Foo' reads "the type argument 1 'Foo' of Map".
        const auto argumentText = [&](std::size_t i) {
            return u"the type argument " + fromUtf8(std::to_string(i + 1)) + u" '" +
                   std::u16string(parsed->arguments()[i].text) + u"' of " + std::u16string(parsed->name());
        };
        if (!types)
            throw DNError(QL_ERR_TYPE_NOT_FOUND,
                          message() + u": " + argumentText(unresolved) + u" does not resolve");
        // An open generic type does resolve, so it needs its own test. It is raised as an argument
        // exception, not a DNError, and therefore ends up as the inner exception of the general
        // member error.
        if (std::optional<std::size_t> open = TypeArguments::firstOpen(types))
            mono::raise(mono_get_exception_argument(
                "methodName", toUtf8(argumentText(*open) + u" is an open generic type: name its own type "
                                                           u"arguments too")
                                  .c_str()));
        return types;
    };
    std::u16string why;
    const MemberLookup::KeptMethod* kept =
        m_memberLookup.genericMethodEntry(type, methodName, parsed->name(), parsed->arguments().size(),
                                          typeArguments, parameterTypes, flags, why, typeIdentity);
    // `why` is filled by the lookup and tells the caller which part of the generic match failed,
    // something the bare message cannot show.
    if (!kept) throw DNError(QL_ERR_METHOD_NOT_FOUND, message() + u": " + why);
    return kept;
}

void DNRuntime::InvokeMethod(std::int32_t invokeType, MonoObject* type, ObjectId target,
                             std::u16string_view methodName, MonoArray* parameterTypes,
                             std::span<const std::int32_t> flags, std::span<ObjectId> handles) {
    // Comes before the wrapper, because the wrapper's message names the type; a null type
    // therefore surfaces as an argument exception and not as a member error.
    requireType(type);
    const bool isStatic = invokeType == kStaticKind;
    auto message = [&] { return memberError(u"Error calling", isStatic, u"method", type, methodName); };
    wrapMemberFailure(
        [&] {
            const std::size_t n = handles.size();
            // Guards the reads in TypeIdentities. Three handles with two types are refused, as is
            // a null array with one handle or more; no array and no handles is a valid call, and a
            // longer array is accepted.
            if (parameterTypes ? mono_array_length(parameterTypes) < n : n > 0)
                mono::raise(
                    mono_get_exception_argument("parameterTypes", "One type is needed for each handle."));
            TypeIdentities identities(parameterTypes, n);
            // By reference: a copy of the closure would be a heap allocation every call.
            invokeIdentified(invokeType, type, target, methodName, identities.span(), flags, handles,
                             std::cref(message), nullptr);
        },
        message);
}

void DNRuntime::InvokeMethod(std::int32_t invokeType, MonoObject* type, ObjectId target,
                             std::u16string_view methodName, std::span<MonoType* const> parameterTypes,
                             std::span<const std::int32_t> flags, std::span<ObjectId> handles,
                             MonoType* typeIdentity) {
    requireType(type);
    const bool isStatic = invokeType == kStaticKind;
    auto message = [&] { return memberError(u"Error calling", isStatic, u"method", type, methodName); };
    wrapMemberFailure(
        [&] {
            // The same rule as in the other overload: invokeIdentified takes a subspan by the
            // number of handles, which would run past a shorter span. Surplus types are ignored.
            if (parameterTypes.size() < handles.size())
                mono::raise(
                    mono_get_exception_argument("parameterTypes", "One type is needed for each handle."));
            invokeIdentified(invokeType, type, target, methodName, parameterTypes, flags, handles,
                             std::cref(message), typeIdentity);
        },
        message);
}

void DNRuntime::invokeIdentified(std::int32_t invokeType, MonoObject* type, ObjectId target,
                                 std::u16string_view methodName, std::span<MonoType* const> parameterTypes,
                                 std::span<const std::int32_t> flags, std::span<ObjectId> handles,
                                 const std::function<std::u16string()>& message, MonoType* typeIdentity) {
    const bool isStatic = invokeType == kStaticKind;
    const std::size_t n = handles.size();
    // The first handle is the return slot, so three handles mean two arguments, while one handle
    // or none means no arguments; the test keeps the unsigned subtraction from wrapping at 0.
    const std::size_t count = n > 1 ? n - 1 : 0;
    // The usual few arguments stay on the stack (where the collector sees them) until a call needs an
    // object[]; more go into one at once.
    std::array<MonoObject*, kInlineArguments> inlineTargets{};
    MonoArray* arguments = count > kInlineArguments ? targetsOf(handles.subspan(1)) : nullptr;
    // Handle i + 1 supplies argument i. Null targets are kept as null arguments.
    if (!arguments)
        for (std::size_t i = 0; i < count; ++i)
            inlineTargets[i] = handles[i + 1].Target();
    // One view for either storage. It still points to the inline array after argumentArray() has
    // made an object[], so values written by the call must be read from `arguments`, not from
    // here.
    const std::span<MonoObject* const> targets =
        arguments ? std::span<MonoObject* const>(mono_array_addr(arguments, MonoObject*, 0), count)
                  : std::span<MonoObject* const>(inlineTargets.data(), count);
    // Creates the object[] at the first request and returns the same one afterwards, so the guard,
    // the call and the reading of out values share a single array. With no arguments it returns
    // null.
    auto argumentArray = [&]() -> MonoArray* {
        if (arguments || count == 0) return arguments;
        arguments = mono::objectArray(count);
        for (std::size_t i = 0; i < count; ++i)
            mono_array_setref(arguments, i, inlineTargets[i]);
        return arguments;
    };

    // Entry 0 is the return type: not part of the signature.
    const auto signature = n > 0 ? parameterTypes.subspan(1, n - 1) : parameterTypes.subspan(0, 0);
    // A failed lookup leaves here by exception, before any output is collected, so the host's ids
    // are untouched.
    const MemberLookup::KeptMethod* kept = findMethod(
        type, methodName, signature, isStatic ? kMethodStatic : kMethodInstance, message, typeIdentity);
    MonoObject* method = kept->method.target();
    // Runs on the resolved targets before the call, so an argument that the invoke cannot take is
    // reported by member name and not met in the middle of the invocation. The name is composed
    // only on demand.
    kept->plan.screen(
        targets, [&] { return textOf(reflect::kTypeFullName, type) + u"." + std::u16string(methodName); });

    // The return slot goes in first and the out arguments follow in order; the callback at the end
    // depends on this sequence.
    OutputHandles outputs;
    InlineList<std::size_t, 4> outArguments;
    if (n > 0) outputs.add(handles[0]);
    // Flags line up with the handles, so entry 0 belongs to the return slot and is skipped, and
    // handle i is argument i - 1. With four handles and only handle 2 marked, outputs holds
    // handles 0 and 2, and outArguments is {1}.
    for (std::size_t i = 1; i < flags.size() && i < n; ++i) {
        if (!(flags[i] & kOutFlag)) continue;
        outputs.add(handles[i]);
        outArguments.push_back(i - 1);
    }

    MonoObject* self = isStatic ? nullptr : target.Target();
    // For an instance call the run-time class of the target counts, which may be derived from the
    // class asked about; without a target the class recorded with the lookup takes its place.
    MonoClass* on = self ? mono_object_get_class(self) : kept->asked;
    // The test for the static case was stored with the kept method, so nothing is worked out per
    // call. Only a call that may reach an unload pays for the object[] that the check takes.
    if (self ? DomainUnloadGuard::mayReach(on) : kept->askedMayReachUnload)
        DomainUnloadGuard::check(on, method, self, argumentArray());
    // Null for a static call, and for an instance call when the table has no UI object for the
    // target; the call below is then not marshalled.
    MonoObject* uiObject = isStatic ? nullptr : m_syncInvokeTable.UiObjectOf(self);
    MonoObject* result = nullptr;
    // Out positions are read back from the object[] the call received.
    if (!outArguments.empty()) argumentArray();
    // Without a UI object nothing is marshalled, and a call that needs no object[] is made without one.
    if (uiObject || arguments || !kept->plan.tryInvoke(self, targets, result))
        result = m_syncInvokeTable.InvokeMethod(uiObject, method, self, argumentArray(), &kept->plan);
    // The result and the out values are passed to the table with the UI object of this call while
    // the incoming handles are still in place; the handles change only after this has succeeded.
    m_syncInvokeTable.RegisterResult(result, uiObject);
    for (std::size_t index : outArguments)
        m_syncInvokeTable.RegisterResult(elementOf(arguments, index), uiObject);
    // Output 0 is the result, and output k is the out argument at outArguments[k - 1]. With
    // outArguments {1}, output 1 takes element 1. With no handles there are no outputs at all.
    outputs.replace(
        [&](std::size_t k) { return k == 0 ? result : elementOf(arguments, outArguments[k - 1]); });
}

void DNRuntime::InvokeProperty(std::int32_t invokeType, MonoObject* type, ObjectId target,
                               std::u16string_view propertyName, MonoObject* propertyType, bool get,
                               ObjectId& value) {
    requireType(type);
    const bool isStatic = invokeType == kStaticKind;
    auto message = [&] { return memberError(u"Error accessing", isStatic, u"property", type, propertyName); };
    wrapMemberFailure(
        [&] {
            refuseTypeArguments(propertyName, message);
            // The static kind leaves the search to the platform's InvokeMember, so neither the
            // member lookup nor `propertyType` plays a part, and a missing property shows up as
            // the platform's exception inside the general error.
            if (isStatic) {
                MonoString* name = mono::str(propertyName);
                if (get) {
                    OutputHandles outputs;
                    // The incoming id is noted before the read but replaced after it, so a getter
                    // that throws leaves `value` unchanged.
                    outputs.add(value);
                    MonoObject* read =
                        kInvokeMember.call(type, name, kStaticPropertyGet, nullptr, nullptr, nullptr);
                    outputs.replace([&](std::size_t) { return read; });
                } else {
                    // InvokeMember takes the new value as the only element of its argument list,
                    // even when that value is null.
                    MonoArray* written = mono::objectArray({value.Target()});
                    kInvokeMember.call(type, name, kStaticPropertySet, nullptr, nullptr, written);
                }
                return;
            }
            // The direction chooses the flags, so the lookup for a read and the one for a write
            // are separate requests.
            MonoObject* property =
                m_memberLookup.property(type, propertyName, propertyType, get ? kPropertyGet : kPropertySet);
            if (!property) throw DNError(QL_ERR_MEMBER_NOT_FOUND, message());
            MonoObject* self = target.Target();
            // Decides where the accessor runs: the table receives this object along with the
            // property and makes the access for it, as it does for method calls.
            MonoObject* uiObject = m_syncInvokeTable.UiObjectOf(self);
            if (get) {
                MonoObject* read = m_syncInvokeTable.GetValue(uiObject, property, self);
                m_syncInvokeTable.RegisterResult(read, uiObject);
                value = ObjectId(read); // the incoming id stays the host's
            } else {
                // The written value is only read from its handle, which remains with the host.
                m_syncInvokeTable.SetValue(uiObject, property, self, value.Target());
            }
        },
        message);
}

void DNRuntime::GetSetField(std::int32_t invokeType, MonoObject* type, ObjectId target,
                            std::u16string_view fieldName, bool get, ObjectId& value) {
    requireType(type);
    const bool isStatic = invokeType == kStaticKind;
    auto message = [&] { return memberError(u"Error accessing", isStatic, u"field", type, fieldName); };
    wrapMemberFailure(
        [&] {
            refuseTypeArguments(fieldName, message);
            // Also done for static fields, although those are then accessed by name: an unknown
            // field thus yields the same not-found error for both kinds.
            MonoObject* field = m_memberLookup.field(type, fieldName);
            if (!field) throw DNError(QL_ERR_MEMBER_NOT_FOUND, message());
            // A value read overwrites the slot; the incoming id stays the host's.
            if (isStatic) {
                // Static access goes through InvokeMember with the type as receiver and no target,
                // so `target` is ignored here.
                MonoString* name = mono::str(fieldName);
                if (get) {
                    value =
                        ObjectId(kInvokeMember.call(type, name, kStaticFieldGet, nullptr, nullptr, nullptr));
                } else {
                    MonoArray* written = mono::objectArray({value.Target()});
                    kInvokeMember.call(type, name, kStaticFieldSet, nullptr, nullptr, written);
                }
            } else if (get) {
                // Reads from the target directly on the calling thread; a failure leaves `value`
                // as it was, because the assignment comes last.
                value = ObjectId(kFieldGetValue.call(field, target.Target()));
            } else {
                kFieldSetValue.call(field, target.Target(), value.Target());
            }
        },
        message);
}

// ---- Type queries ---------------------------------------------------------------------------------------

void DNRuntime::GetTypeInfoForObject(ObjectId object, QLTypeInfo* record) {
    if (!record) mono::raise(mono_get_exception_argument_null("pTypeInfo"));
    MonoObject* target = object.Target();
    // Tested separately from the record, because GetType() cannot be called without an object.
    if (!target)
        mono::raise(mono_get_exception_argument(
            "objectId", "There is no object whose type could be described: the object id is 0."));
    // Asks the object itself, so the record describes its actual class and not the type through
    // which the host obtained it.
    MonoObject* type = kObjectGetType.call(target);
    if (reflect::flag(reflect::kTypeIsAbstract, type))
        raiseSystemException(u"Type of object was returned as " + textOf(reflect::kTypeFullName, type) +
                             u", which is an abstract type.");
    DNObjUtils::FillTypeInfo(type, record);
}

void DNRuntime::FreeTypeInfo(QLTypeInfo* record) noexcept {
    DNObjUtils::FreeTypeInfo(record);
}

bool DNRuntime::IsDownCastOK(ObjectId object, MonoObject* type) {
    // The question is put to the type with the object as argument, so a null target needs no check
    // of its own: IsInstanceOfType answers false for null.
    return reflect::flag(kIsInstanceOfType, type, object.Target());
}

IUnknown* DNRuntime::GetIUnknownForObject(ObjectId object) {
    MonoObject* target = object.Target();
    if (!target) mono::raise(mono_get_exception_argument_null("o"));
    // The platform returns a boxed IntPtr; its value is the COM pointer, and the reference it
    // carries passes to the caller, who must release it.
    return reinterpret_cast<IUnknown*>(
        mono::unbox<std::intptr_t>(reflect::kMarshalGetIUnknownForObject.call(nullptr, target)));
}

ObjectId DNRuntime::GetObjectForIUnknown(IUnknown* pointer) {
    // Raised under the platform's own parameter name, before the pointer is turned into an integer
    // for the managed call.
    if (!pointer) mono::raise(mono_get_exception_argument_null("pUnk"));
    auto address = reinterpret_cast<std::intptr_t>(pointer);
    return ObjectId(kGetObjectForIUnknown.call(nullptr, address));
}

// ---- Conversion -----------------------------------------------------------------------------------------

ObjectId DNRuntime::ConvertToDNType(void* data, IqlTypeDescriptor* td, MonoObject* type) {
    return m_QLConvert.ConvertToDNType(data, td, type);
}

void DNRuntime::ConvertToQLType(ObjectId& object, void* data, IqlTypeDescriptor* td, bool free) {
    // The object is passed on by reference, so that the converter can set the caller's id to 0
    // when it releases the handle.
    m_QLConvert.ConvertToQLType(object, data, td, free ? 1 : 0);
}

} // namespace ql
