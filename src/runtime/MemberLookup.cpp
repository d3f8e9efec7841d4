/*
 * Finds methods, properties, events and fields through managed reflection and remembers what it
 * finds. A request becomes a key view of kind, type identity, name, parameter identities and
 * flags. The view is looked up first, for methods in a small per-thread table ahead of the shared
 * cache. On a miss the platform's own lookup runs, for members other than fields also over the
 * interfaces of an interface, and a hit is stored with a GC handle. A failed search is not stored,
 * so the next request searches again.
 */
#include "MemberLookup.h"

#include "DomainUnloadGuard.h"

#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/Reflection.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <mono/metadata/exception.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;
using reflect::array;
using reflect::at;
using reflect::length;

const Method kGetMethod{
    "mscorlib", "System", "Type",
    "GetMethod(string,System.Reflection.BindingFlags,System.Reflection.Binder,System.Type[],"
    "System.Reflection.ParameterModifier[])"};
const Method kGetProperty{"mscorlib", "System", "Type",
                          "GetProperty(string,System.Reflection.BindingFlags,System.Reflection.Binder,"
                          "System.Type,System.Type[],System.Reflection.ParameterModifier[])"};
const Method kGetEvent{"mscorlib", "System", "Type", "GetEvent(string,System.Reflection.BindingFlags)"};
const Method kGetField{"mscorlib", "System", "Type", "GetField(string)"};
const Method kGetMethods{"mscorlib", "System", "Type", "GetMethods(System.Reflection.BindingFlags)"};
const Method kDefaultBinder{"mscorlib", "System", "Type", "get_DefaultBinder()"};
const Method kSelectMethod{"mscorlib", "System.Reflection", "Binder",
                           "SelectMethod(System.Reflection.BindingFlags,System.Reflection.MethodBase[],"
                           "System.Type[],System.Reflection.ParameterModifier[])"};
const Method kIsGenericMethodDefinition{"mscorlib", "System.Reflection", "MethodBase",
                                        "get_IsGenericMethodDefinition()"};
const Method kGetGenericArguments{"mscorlib", "System.Reflection", "MethodBase", "GetGenericArguments()"};
const Method kMakeGenericMethod{"mscorlib", "System.Reflection", "MethodInfo",
                                "MakeGenericMethod(System.Type[])"};

// Field lookups take no flags of their own; the platform's default search is Public, Instance, Static.
constexpr std::int32_t kDefaultFieldSearch = 0x1C;

// Keys use the runtime's MonoType pointer and not the System.Type object, because a moving
// collector may relocate the object while the pointer stays valid as a key. A null type gives
// null.
const void* identityOf(MonoObject* type) {
    return type ? mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type)) : nullptr;
}

// Reinterprets the same storage without copying, so the result is valid no longer than `types` is.
std::span<const void* const> identitiesOf(std::span<MonoType* const> types) {
    return {reinterpret_cast<const void* const*>(types.data()), types.size()};
}

// Raises an ArgumentException that carries `name` as its parameter name, not an
// ArgumentNullException.
[[noreturn]] void raiseNullArgument(const char* name) {
    mono::raise(mono_get_exception_argument(name, "The argument is null."));
}

// The identities of a call's parameter types, on the stack for the usual few.
class Identities {
  public:
    Identities(MonoArray* types, std::size_t first) {
        // Leading entries up to `first` are skipped. The comparison comes before the subtraction
        // because the sizes are unsigned: 3 types with `first` 1 leave 2, while 1 type with
        // `first` 2 leaves 0 instead of wrapping round to a huge count.
        const std::size_t n = length(types) > first ? length(types) - first : 0;
        if (n > m_inline.size()) m_heap.resize(n);
        MonoType** out = n > m_inline.size() ? m_heap.data() : m_inline.data();
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<MonoType*>(const_cast<void*>(identityOf(at(types, first + i))));
        m_span = {out, n};
    }
    Identities(const Identities&) = delete; // the span may point into this object
    Identities& operator=(const Identities&) = delete;
    std::span<MonoType* const> span() const { return m_span; }

  private:
    std::array<MonoType*, 8> m_inline{};
    std::vector<MonoType*> m_heap;
    std::span<MonoType* const> m_span;
};

// The instance test also accepts classes derived from AmbiguousMatchException. The class is looked
// up on first use and then reused.
bool isAmbiguousMatch(const mono::ManagedException& failure) {
    static MonoClass* const ambiguous =
        mono::frameworkClass("mscorlib", "System.Reflection", "AmbiguousMatchException");
    return mono_object_isinst(failure.object(), ambiguous);
}

// The flags choose which methods are listed, but the names are compared here exactly, so a flag
// that asks to ignore case has no effect on the match.
std::vector<MonoObject*> namedMethods(MonoObject* type, MonoString* name, std::int32_t flags) {
    MonoArray* methods = reinterpret_cast<MonoArray*>(kGetMethods.call(type, flags));
    std::vector<MonoObject*> named;
    for (std::size_t i = 0; i < length(methods); ++i) {
        MonoObject* method = at(methods, i);
        if (mono_string_equal(reflect::string(reflect::kMemberName, method), name)) named.push_back(method);
    }
    return named;
}

// Whether the parameters of `method` are exactly `types`.
bool takesExactly(MonoObject* method, std::span<MonoType* const> types) {
    // No conversions are considered: a parameter of type long does not take an int here. The types
    // are compared by structure because one type can be described by more than one MonoType, so
    // unequal pointers prove nothing. A null entry in `types` matches no parameter.
    MonoArray* parameters = array(reflect::kMethodGetParameters, method);
    if (length(parameters) != types.size()) return false;
    for (std::size_t i = 0; i < types.size(); ++i) {
        MonoType* declared = static_cast<MonoType*>(
            const_cast<void*>(identityOf(reflect::kParamType.call(at(parameters, i)))));
        if (!types[i] || !mono_metadata_type_equal(declared, types[i])) return false;
    }
    return true;
}

// The System.Type[] of the identities, as the platform lookup takes them; made only on a miss.
MonoArray* typeArrayOf(std::span<MonoType* const> types) {
    // A null identity leaves its element null, so the positions of the other types stay as the
    // caller gave them.
    MonoArray* array = MemberLookup::newTypeArray(types.size());
    for (std::size_t i = 0; i < types.size(); ++i)
        if (types[i])
            mono_array_setref(
                array, i, reinterpret_cast<MonoObject*>(mono_type_get_object(mono_domain_get(), types[i])));
    return array;
}

// The non-generic method that the platform's binder picks among the methods named `name`; null when there is
// none or the binder still finds more than one.
MonoObject* nonGenericChoice(MonoObject* type, MonoString* name, std::int32_t flags, MonoArray* types) {
    static MonoClass* const methodBase = mono::frameworkClass("mscorlib", "System.Reflection", "MethodBase");
    // Generic definitions are left out because the platform's lookup counts them as rivals:
    // Foo(int) and Foo<T>(int) both fit one int, yet a plain name means the first.
    std::vector<MonoObject*> candidates;
    for (MonoObject* method : namedMethods(type, name, flags))
        if (!reflect::flag(kIsGenericMethodDefinition, method)) candidates.push_back(method);
    if (candidates.empty()) return nullptr;
    MonoArray* offered = mono_array_new(mono_domain_get(), methodBase, candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        mono_array_setref(offered, i, candidates[i]);
    try {
        return kSelectMethod.call(kDefaultBinder.call(nullptr), flags, offered, types, nullptr);
    } catch (const mono::ManagedException& failure) {
        // Null lets the caller raise the ambiguity it already holds. Any other managed failure
        // passes through.
        if (isAmbiguousMatch(failure)) return nullptr;
        throw;
    }
}

const Method kGenericParameterAttributes{"mscorlib", "System", "Type", "get_GenericParameterAttributes()"};
const Method kGenericParameterConstraints{"mscorlib", "System", "Type", "GetGenericParameterConstraints()"};
const Method kTypeContainsGenericParameters{"mscorlib", "System", "Type", "get_ContainsGenericParameters()"};
const Method kDefaultConstructor{"mscorlib", "System", "Type", "GetConstructor(System.Type[])"};
const Method kNullableUnderlying{"mscorlib", "System", "Nullable", "GetUnderlyingType(System.Type)"};

// GenericParameterAttributes
constexpr std::int32_t kReferenceTypeConstraint = 0x04;
constexpr std::int32_t kValueTypeConstraint = 0x08;
constexpr std::int32_t kDefaultConstructorConstraint = 0x10;

// Whether `argument` meets what `parameter` (a generic parameter) asks of it, as far as can be told without
// the other arguments: its special constraints and the constraints that name no generic parameter.
bool meetsConstraints(MonoObject* parameter, MonoObject* argument) {
    // Used to explain a refusal, not to decide one. Constraints that depend on other arguments are
    // passed over, so true does not prove that the platform would accept the argument.
    const std::int32_t special = mono::unbox<std::int32_t>(kGenericParameterAttributes.call(parameter));
    const bool valueType = reflect::flag(reflect::kTypeIsValueType, argument);
    if ((special & kReferenceTypeConstraint) && valueType) return false;
    // Nullable<T> is itself a value type but does not satisfy a struct constraint. For int the
    // underlying type is null and the test passes; for Nullable<int> it is int and the argument is
    // refused.
    if ((special & kValueTypeConstraint) && (!valueType || kNullableUnderlying.call(nullptr, argument)))
        return false;
    // Value types satisfy new() without declaring a constructor. For a class the empty type array
    // asks for a public parameterless constructor, and an abstract class fails even if it has one.
    if ((special & kDefaultConstructorConstraint) && !valueType &&
        (reflect::flag(reflect::kTypeIsAbstract, argument) ||
         !kDefaultConstructor.call(argument, MemberLookup::newTypeArray(0))))
        return false;
    MonoArray* constraints = array(kGenericParameterConstraints, parameter);
    for (std::size_t i = 0; i < length(constraints); ++i) {
        MonoObject* constraint = at(constraints, i);
        // A constraint such as IComparable<T> can be judged only after substitution, so it is left
        // undecided here.
        if (reflect::flag(kTypeContainsGenericParameters, constraint)) continue;
        if (!reflect::flag(reflect::kTypeIsAssignableFrom, constraint, argument)) return false;
    }
    return true;
}

// The platform's refusal of type arguments as a text that names the argument and the method.
[[noreturn]] void raiseViolation(MonoObject* definition, MonoArray* arguments, std::u16string_view name) {
    MonoArray* parameters = array(kGetGenericArguments, definition);
    std::u16string text = u"the type arguments of " + std::u16string(name) + u" violate a constraint of " +
                          mono::toStringOf(definition).value_or(u"");
    // The general text above stands when no single argument can be blamed, as when the refusal
    // comes from a constraint that meetsConstraints passes over. Otherwise the first offender
    // replaces it, counted from 1 in the message.
    for (std::size_t i = 0; i < length(parameters) && i < length(arguments); ++i) {
        if (meetsConstraints(at(parameters, i), at(arguments, i))) continue;
        text = u"the type argument " + fromUtf8(std::to_string(i + 1)) + u" '" +
               reflect::text(reflect::kTypeFullName, at(arguments, i)).value_or(u"") + u"' of " +
               std::u16string(name) + u" violates the constraint of the generic parameter '" +
               reflect::text(reflect::kMemberName, at(parameters, i)).value_or(u"") + u"' of " +
               mono::toStringOf(definition).value_or(u"");
        break;
    }
    mono::raise(mono_get_exception_argument("methodName", toUtf8(text).c_str()));
}

// Type.EmptyTypes: no index parameters.
MonoArray* emptyTypes() {
    return MemberLookup::newTypeArray(0);
}

} // namespace

// The array belongs to the current domain and its elements start as null.
MonoArray* MemberLookup::newTypeArray(std::size_t length) {
    // A class of the core library is the same in every domain.
    static MonoClass* const typeClass = mono::frameworkClass("mscorlib", "System", "Type");
    return mono_array_new(mono_domain_get(), typeClass, length);
}

namespace {

// The methods this thread found lately, by the serial of their lookup. Entries of a lookup are never removed,
// so an entry is still there while its lookup lives; one whose lookup is gone is never compared, because no
// live lookup has its serial. Plain values only: nothing to destroy at the thread's end.
struct RecentMethod {
    std::uint64_t serial = 0;
    const void* entry = nullptr;
};
// Each thread has this many slots, and a newly found method overwrites whatever its slot held.
constexpr std::size_t kRecentMethods = 8;
thread_local RecentMethod t_recentMethods[kRecentMethods];
std::atomic<std::uint64_t> g_lookupSerials{0};

} // namespace

// The counter is raised before it is read, so the first lookup gets serial 1. Zero stays the mark
// of a slot not yet filled and matches no lookup.
MemberLookup::MemberLookup() : m_serial(++g_lookupSerials) {}

const MemberLookup::KeptMethod* MemberLookup::findMethod(const KeyView& key) const {
    using Entry = decltype(m_methods)::Entry;
    // The slot comes from the type pointer, the name length and the parameter count. For a type at
    // 0x12350, a name of 6 characters and 2 parameters, 0x1235 ^ 6 ^ 2 is 0x1231, which gives slot
    // 1. Different keys may share a slot; the full comparison below tells them apart.
    RecentMethod& recent = t_recentMethods[(reinterpret_cast<std::uintptr_t>(key.type) >> 4 ^
                                            key.name.size() ^ key.types.size()) %
                                           kRecentMethods];
    // The serial must be compared before the entry is touched, since an entry left by another
    // lookup may point to freed memory. A key that does not match falls through to the shared
    // cache.
    if (recent.serial == m_serial) {
        const auto* entry = static_cast<const Entry*>(recent.entry);
        if (key == entry->first) return &entry->second;
    }
    const Entry* found = m_methods.findEntry(key);
    if (found) recent = {m_serial, found};
    return found ? &found->second : nullptr;
}

// Built when an answer is about to be stored; searches use the view alone. The type identities are
// copied, so the entry does not depend on the caller's array.
MemberLookup::Key::Key(const KeyView& view)
    : kind(view.kind), type(view.type), name(view.name), types(view.types.begin(), view.types.end()),
      flags(view.flags) {}

// The form of std::equal with both ends also compares the lengths, so (int) and (int, int) differ.
// Identities are compared as pointers: a type that arrives under a second pointer costs another
// entry but cannot give a wrong answer.
bool operator==(const MemberLookup::KeyView& a, const MemberLookup::Key& b) {
    return a.kind == b.kind && a.type == b.type && a.flags == b.flags && a.name == b.name &&
           std::equal(a.types.begin(), a.types.end(), b.types.begin(), b.types.end());
}

// Covers the same fields as the comparison above; a field added to one has to be considered in the
// other, as equal keys must hash alike. Mixing depends on order, which helps to keep (int, string)
// apart from (string, int).
std::size_t MemberLookup::KeyHash::operator()(const KeyView& key) const noexcept {
    std::size_t hash = std::hash<std::u16string_view>{}(key.name);
    auto mix = [&hash](std::size_t value) {
        hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    };
    mix(static_cast<std::size_t>(key.kind));
    mix(std::hash<const void*>{}(key.type));
    mix(static_cast<std::size_t>(key.flags));
    for (const void* type : key.types)
        mix(std::hash<const void*>{}(type));
    return hash;
}

// Tries the type itself, then its interfaces depth first, and stops at the first hit. If IB
// extends IA and the member is declared on IA, the call on IB finds nothing and the step to IA
// finds it. An exception from `platform` ends the whole walk.
template <typename Platform>
MonoObject* MemberLookup::search(MonoObject* type, MonoString* name, Platform platform) {
    MonoObject* member = platform(type, name);
    // An interface inherits nothing from its base interfaces as far as reflection is concerned.
    if (!member && reflect::flag(reflect::kTypeIsInterface, type)) {
        MonoArray* interfaces = array(reflect::kTypeGetInterfaces, type);
        for (std::size_t i = 0; i < length(interfaces) && !member; ++i)
            member = search(at(interfaces, i), name, platform);
    }
    return member;
}

template <typename Platform>
MonoObject* MemberLookup::lookup(const KeyView& key, MonoObject* type,
                                 std::optional<std::u16string_view> name, Platform platform) {
    if (const mono::GcHandle* kept = m_members.find(key)) return kept->target();
    MonoObject* member = search(type, name ? mono::str(*name) : nullptr, platform);
    if (!member) return nullptr;
    // The handle is made before the cache takes its lock, because making one can reach a collector
    // safepoint. If another thread stored its member first, that member is returned and `owner`
    // releases the unused handle on leaving.
    mono::GcHandle owner(member);
    return m_members.remember(Key(key), std::move(owner)).target();
}

// A null method passes through unstored. The class recorded is the one that was asked, not the one
// that declares the method, and whether it can reach a domain unload is worked out here once so
// that calls need not repeat it.
const MemberLookup::KeptMethod* MemberLookup::keep(const KeyView& key, MonoObject* method) {
    if (!method) return nullptr;
    MonoClass* asked = mono_class_from_mono_type(static_cast<MonoType*>(const_cast<void*>(key.type)));
    KeptMethod kept(mono::GcHandle(method), method, asked, DomainUnloadGuard::mayReach(asked));
    return &m_methods.remember(Key(key), std::move(kept));
}

// Arguments are checked in order, so the first null one is named in the exception. A method that
// is not found gives null.
MonoObject* MemberLookup::method(MonoObject* type, std::optional<std::u16string_view> name,
                                 MonoArray* parameterTypes, std::size_t first, std::int32_t flags) {
    if (!type) raiseNullArgument("type");
    if (!name) raiseNullArgument("name");
    if (!parameterTypes) raiseNullArgument("types");
    const KeptMethod* kept = methodEntry(type, *name, parameterTypes, first, flags);
    return kept ? kept->method.target() : nullptr;
}

const MemberLookup::KeptMethod* MemberLookup::methodEntry(MonoObject* type, std::u16string_view name,
                                                          MonoArray* parameterTypes, std::size_t first,
                                                          std::int32_t flags) {
    if (!type) raiseNullArgument("type");
    if (!parameterTypes) raiseNullArgument("types");
    // The key below views this object's storage, so it must live until methodEntry returns. The
    // returned entry does not point into it.
    Identities identities(parameterTypes, first);
    return methodEntry(type, name, identities.span(), flags);
}

const MemberLookup::KeptMethod* MemberLookup::methodEntry(MonoObject* type, std::u16string_view name,
                                                          std::span<MonoType* const> parameterTypes,
                                                          std::int32_t flags, MonoType* typeIdentity) {
    if (!type) raiseNullArgument("type");
    // A caller that already knows the type's identity passes it and saves the query. It must be
    // the identity of `type`, because the search runs on `type` while the answer is stored under
    // the identity.
    const KeyView key{Kind::Method, typeIdentity ? typeIdentity : identityOf(type), name,
                      identitiesOf(parameterTypes), flags};
    if (const KeptMethod* kept = findMethod(key)) return kept;
    MonoArray* lookupTypes = typeArrayOf(parameterTypes);
    return keep(key, search(type, mono::str(name), [&](MonoObject* on, MonoString* managedName) {
                    try {
                        return kGetMethod.call(on, managedName, flags, nullptr, lookupTypes, nullptr);
                    } catch (const mono::ManagedException& failure) {
                        // Generic definitions that share the parameter list make the platform's lookup
                        // ambiguous.
                        if (!isAmbiguousMatch(failure)) throw;
                        if (MonoObject* chosen = nonGenericChoice(on, managedName, flags, lookupTypes))
                            return chosen;
                        // Rethrows the platform's ambiguity for this type; the one that
                        // nonGenericChoice may have caught from the binder has already been dealt
                        // with there.
                        throw;
                    }
                }));
}

// Here `key` goes into the cache key and `name` is what reflection is asked for. The key has to
// tell the type arguments apart, or two instantiations of one method would share an entry. The
// outcome is an entry, an exception when a definition refuses the arguments or two fit, or null
// with `why` filled in.
const MemberLookup::KeptMethod*
MemberLookup::genericMethodEntry(MonoObject* type, std::u16string_view key, std::u16string_view name,
                                 std::size_t arity, const std::function<MonoArray*()>& typeArguments,
                                 std::span<MonoType* const> parameterTypes, std::int32_t flags,
                                 std::u16string& why, MonoType* typeIdentity) {
    if (!type) raiseNullArgument("type");
    const KeyView keyView{Kind::Method, typeIdentity ? typeIdentity : identityOf(type), key,
                          identitiesOf(parameterTypes), flags};
    if (const KeptMethod* kept = findMethod(keyView)) return kept;
    MonoArray* arguments = nullptr;
    std::vector<std::size_t> arities;
    MonoObject* violated = nullptr; // the first definition that refused the arguments
    MonoObject* found = search(type, mono::str(name), [&](MonoObject* on, MonoString* managedName) {
        MonoObject* match = nullptr;
        for (MonoObject* definition : namedMethods(on, managedName, flags)) {
            if (!reflect::flag(kIsGenericMethodDefinition, definition)) continue;
            const std::size_t own = length(array(kGetGenericArguments, definition));
            // Counts are gathered before the arity test, and across all interfaces visited, so
            // that the message can list what would have been accepted.
            arities.push_back(own);
            if (own != arity) continue;
            // The type arguments are resolved after a definition of the right arity turns up, and
            // the array then serves later definitions too. A cached method or a wrong count thus
            // costs no type lookup.
            if (!arguments) arguments = typeArguments();
            MonoObject* closed = nullptr;
            try {
                closed = kMakeGenericMethod.call(definition, arguments);
            } catch (const mono::ManagedException&) {
                // A refusal is not final, since another overload with other constraints may still
                // accept the same arguments. It is reported only if the whole search finds
                // nothing.
                if (!violated) violated = definition;
                continue;
            }
            // Parameters are compared after substitution: M<T>(T) closed over int takes exactly
            // (int).
            if (!takesExactly(closed, parameterTypes)) continue;
            // Two definitions can become alike once closed. With T as int, Foo<T>(T) and
            // Foo<T>(int) both take (int), and neither is preferred.
            if (match)
                mono::raise(mono_exception_from_name_msg(mono_get_corlib(), "System.Reflection",
                                                         "AmbiguousMatchException",
                                                         "Ambiguous matching in method resolution"));
            match = closed;
        }
        return match;
    });
    if (found) return keep(keyView, found);
    // This outranks the texts below: a definition had the right number of type arguments and
    // failed on their constraints, so a count or parameter message would mislead.
    if (violated) raiseViolation(violated, arguments, name);
    // std::unique drops only adjacent duplicates, so the counts are sorted first: 2, 1, 2 becomes
    // 1, 2 and reads "it takes 1 or 2".
    std::sort(arities.begin(), arities.end());
    arities.erase(std::unique(arities.begin(), arities.end()), arities.end());
    if (arities.empty()) {
        why = u"there is no generic method " + std::u16string(name);
    } else if (std::find(arities.begin(), arities.end(), arity) == arities.end()) {
        why = u"no generic method " + std::u16string(name) + u" takes " + fromUtf8(std::to_string(arity)) +
              u" type argument" + (arity == 1 ? u"" : u"s") + u" (it takes";
        for (std::size_t i = 0; i < arities.size(); ++i)
            why += (i == 0 ? u" " : u" or ") + fromUtf8(std::to_string(arities[i]));
        why += u")";
    } else {
        // The arity exists and the arguments were accepted, so what failed to match is the
        // parameter list.
        why = u"no generic method " + std::u16string(name) +
              u" takes these parameter types once its type arguments are substituted";
    }
    return nullptr;
}

MonoObject* MemberLookup::property(MonoObject* type, std::optional<std::u16string_view> name,
                                   MonoObject* propertyType, std::int32_t flags) {
    if (!type) raiseNullArgument("type");
    if (!name) raiseNullArgument("name");
    if (!propertyType) raiseNullArgument("returnType");
    const void* identity = identityOf(propertyType);
    // The property's type takes the place of the parameter types, so requests for one name with
    // different types are kept apart. The span points at the local `identity`, which outlives the
    // lookup.
    const KeyView key{Kind::Property, identityOf(type), *name, {&identity, 1}, flags};
    return lookup(key, type, name, [&](MonoObject* on, MonoString* managedName) {
        // The empty index list asks for a property without index parameters.
        return kGetProperty.call(on, managedName, flags, nullptr, propertyType, emptyTypes(), nullptr);
    });
}

MonoObject* MemberLookup::event(MonoObject* type, std::optional<std::u16string_view> name,
                                std::int32_t flags) {
    // A null type raises NullReferenceException here and in field, where method and property raise
    // an argument exception.
    if (!type) mono::raise(mono_get_exception_null_reference());
    // A null name gets the platform's own answer; nothing is kept for it.
    if (!name) return kGetEvent.call(type, nullptr, flags);
    const KeyView key{Kind::Event, identityOf(type), *name, {}, flags};
    return lookup(key, type, name, [&](MonoObject* on, MonoString* managedName) {
        return kGetEvent.call(on, managedName, flags);
    });
}

MonoObject* MemberLookup::field(MonoObject* type, std::u16string_view name) {
    if (!type) mono::raise(mono_get_exception_null_reference());
    // The flags are fixed because GetField(string) accepts none; they merely complete the key.
    const KeyView key{Kind::Field, identityOf(type), name, {}, kDefaultFieldSearch};
    if (const mono::GcHandle* kept = m_members.find(key)) return kept->target();
    // Asks the type directly and not through search, so an interface's base interfaces are not
    // visited for fields.
    MonoObject* field = kGetField.call(type, mono::str(name));
    if (!field) return nullptr;
    mono::GcHandle owner(field);
    return m_members.remember(Key(key), std::move(owner)).target();
}

} // namespace ql
