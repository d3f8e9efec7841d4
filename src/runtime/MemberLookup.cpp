#include "MemberLookup.h"

#include "platform/Managed.h"
#include "reflect/Reflection.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include <mono/metadata/exception.h>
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

// Field lookups take no flags of their own; the platform's default search is Public, Instance, Static.
constexpr std::int32_t kDefaultFieldSearch = 0x1C;

const void* identityOf(MonoObject* type) {
    return type ? mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type)) : nullptr;
}

[[noreturn]] void raiseNullArgument(const char* name) {
    mono::raise(mono_get_exception_argument(name, "The argument is null."));
}

// The identities of a call's parameter types, on the stack for the usual few.
class Identities {
  public:
    Identities(MonoArray* types, std::size_t first) {
        const std::size_t n = length(types) > first ? length(types) - first : 0;
        if (n > m_inline.size()) m_heap.resize(n);
        const void** out = n > m_inline.size() ? m_heap.data() : m_inline.data();
        for (std::size_t i = 0; i < n; ++i)
            out[i] = identityOf(at(types, first + i));
        m_span = {out, n};
    }
    Identities(const Identities&) = delete; // the span may point into this object
    Identities& operator=(const Identities&) = delete;
    std::span<const void* const> span() const { return m_span; }

  private:
    std::array<const void*, 8> m_inline{};
    std::vector<const void*> m_heap;
    std::span<const void* const> m_span;
};

// The types from index `first` on, as the platform lookup takes them.
MonoArray* typesFrom(MonoArray* types, std::size_t first) {
    if (first == 0) return types;
    const std::size_t n = length(types) > first ? length(types) - first : 0;
    MonoArray* tail = MemberLookup::newTypeArray(n);
    for (std::size_t i = 0; i < n; ++i)
        mono_array_setref(tail, i, at(types, first + i));
    return tail;
}

// Type.EmptyTypes: no index parameters.
MonoArray* emptyTypes() {
    return MemberLookup::newTypeArray(0);
}

} // namespace

MonoArray* MemberLookup::newTypeArray(std::size_t length) {
    // A class of the core library is the same in every domain.
    static MonoClass* const typeClass = mono::frameworkClass("mscorlib", "System", "Type");
    return mono_array_new(mono_domain_get(), typeClass, length);
}

MemberLookup::Key::Key(const KeyView& view)
    : kind(view.kind), type(view.type), name(view.name), types(view.types.begin(), view.types.end()),
      flags(view.flags) {}

bool operator==(const MemberLookup::KeyView& a, const MemberLookup::Key& b) {
    return a.kind == b.kind && a.type == b.type && a.flags == b.flags && a.name == b.name &&
           std::equal(a.types.begin(), a.types.end(), b.types.begin(), b.types.end());
}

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

template <typename Platform>
MonoObject* MemberLookup::lookup(const KeyView& key, MonoObject* type,
                                 std::optional<std::u16string_view> name, Platform platform) {
    if (const mono::GcHandle* kept = m_members.find(key)) return kept->target();
    MonoString* managedName = name ? mono::str(*name) : nullptr;
    MonoObject* member = platform(type, managedName);
    // An interface inherits nothing from its base interfaces as far as reflection is concerned.
    if (!member && reflect::flag(reflect::kTypeIsInterface, type)) {
        MonoArray* interfaces = array(reflect::kTypeGetInterfaces, type);
        for (std::size_t i = 0; i < length(interfaces) && !member; ++i) {
            KeyView inherited = key;
            inherited.type = identityOf(at(interfaces, i));
            member = lookup(inherited, at(interfaces, i), name, platform);
        }
    }
    if (!member) return nullptr;
    mono::GcHandle owner(member);
    return m_members.remember(Key(key), std::move(owner)).target();
}

MonoObject* MemberLookup::method(MonoObject* type, std::optional<std::u16string_view> name,
                                 MonoArray* parameterTypes, std::size_t first, std::int32_t flags) {
    if (!type) raiseNullArgument("type");
    if (!name) raiseNullArgument("name");
    if (!parameterTypes) raiseNullArgument("types");
    Identities identities(parameterTypes, first);
    const KeyView key{Kind::Method, identityOf(type), *name, identities.span(), flags};
    MonoArray* lookupTypes = nullptr; // made only when the platform is asked
    return lookup(key, type, name, [&](MonoObject* on, MonoString* managedName) {
        if (!lookupTypes) lookupTypes = typesFrom(parameterTypes, first);
        return kGetMethod.call(on, managedName, flags, nullptr, lookupTypes, nullptr);
    });
}

MonoObject* MemberLookup::property(MonoObject* type, std::optional<std::u16string_view> name,
                                   MonoObject* propertyType, std::int32_t flags) {
    if (!type) raiseNullArgument("type");
    if (!name) raiseNullArgument("name");
    if (!propertyType) raiseNullArgument("returnType");
    const void* identity = identityOf(propertyType);
    const KeyView key{Kind::Property, identityOf(type), *name, {&identity, 1}, flags};
    return lookup(key, type, name, [&](MonoObject* on, MonoString* managedName) {
        return kGetProperty.call(on, managedName, flags, nullptr, propertyType, emptyTypes(), nullptr);
    });
}

MonoObject* MemberLookup::event(MonoObject* type, std::optional<std::u16string_view> name,
                                std::int32_t flags) {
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
    const KeyView key{Kind::Field, identityOf(type), name, {}, kDefaultFieldSearch};
    if (const mono::GcHandle* kept = m_members.find(key)) return kept->target();
    MonoObject* field = kGetField.call(type, mono::str(name));
    if (!field) return nullptr;
    mono::GcHandle owner(field);
    return m_members.remember(Key(key), std::move(owner)).target();
}

} // namespace ql
