#pragma once
// The member lookups of the object runtime: methods, properties and events by name, binding flags and
// types, searching the base interfaces of an interface; fields by name. Found members are memoised per
// domain by (type, name, parameter types, binding flags), keyed by the runtime's own identities of the types
// so that a hit makes no managed object; a member not found is looked up again next time. A method is kept
// with its CallPlan.
//
// A method lookup that the platform finds ambiguous only because generic method definitions share the
// parameter list takes the non-generic method. A generic method is found by its name, the number of its type
// arguments and the parameter types once those are substituted, and closed with the type arguments.
#include "CallPlan.h"
#include "LookupCache.h"

#include "platform/GcHandle.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <mono/metadata/object.h>

namespace ql {

class MemberLookup {
  public:
    MemberLookup();
    MemberLookup(const MemberLookup&) = delete;
    MemberLookup& operator=(const MemberLookup&) = delete;

    // Type.GetMethod(name, flags, no binder, parameterTypes, no modifiers) on `type` (a System.Type), then on
    // each interface of an interface type; the MethodInfo or null. A null type, name or parameter-type array
    // raises ArgumentException.
    MonoObject* method(MonoObject* type, std::optional<std::u16string_view> name, MonoArray* parameterTypes,
                       std::int32_t flags) {
        return method(type, name, parameterTypes, 0, flags);
    }
    // As above with the parameter types from index `first` of the array on (a call's array leads with its
    // return type).
    MonoObject* method(MonoObject* type, std::optional<std::u16string_view> name, MonoArray* parameterTypes,
                       std::size_t first, std::int32_t flags);
    // The MethodInfo with what a call of it needs.
    struct KeptMethod {
        KeptMethod(mono::GcHandle found, MonoObject* info, MonoClass* on, bool reach)
            : method(std::move(found)), plan(info), asked(on), askedMayReachUnload(reach) {}
        mono::GcHandle method;
        CallPlan plan;
        MonoClass* asked;         // the class the lookup was made on
        bool askedMayReachUnload; // DomainUnloadGuard::mayReach of that class
    };
    // As method(), with the plan. `name` is the key as the host wrote it.
    const KeptMethod* methodEntry(MonoObject* type, std::u16string_view name, MonoArray* parameterTypes,
                                  std::size_t first, std::int32_t flags);
    // The same with the runtime's identities of the parameter types: a hit makes no managed object.
    // `typeIdentity`, when given, is the identity of `type`, which then need not be asked for it.
    const KeptMethod* methodEntry(MonoObject* type, std::u16string_view name,
                                  std::span<MonoType* const> parameterTypes, std::int32_t flags,
                                  MonoType* typeIdentity = nullptr);
    // The generic method definition `name` of `type` with as many type arguments as `typeArguments` (a
    // System.Type[], asked for only when the memo does not know the method) whose parameters, substituted,
    // are exactly the parameter types, closed with them; null with `why` saying what was missing. `key` is
    // the name with its type arguments as the host wrote it. A type argument that violates a constraint
    // raises the platform's ArgumentException.
    const KeptMethod* genericMethodEntry(MonoObject* type, std::u16string_view key, std::u16string_view name,
                                         std::size_t arity, const std::function<MonoArray*()>& typeArguments,
                                         std::span<MonoType* const> parameterTypes, std::int32_t flags,
                                         std::u16string& why, MonoType* typeIdentity = nullptr);
    // A property of exactly `propertyType` with no index parameters, searched likewise; the PropertyInfo or
    // null. A null type, name or property type raises ArgumentException.
    MonoObject* property(MonoObject* type, std::optional<std::u16string_view> name, MonoObject* propertyType,
                         std::int32_t flags);
    // Type.GetEvent(name, flags), searched likewise; the EventInfo or null.
    MonoObject* event(MonoObject* type, std::optional<std::u16string_view> name, std::int32_t flags);
    // Type.GetField(name): public instance fields, inherited ones included, and public static fields of the
    // type itself; the FieldInfo or null.
    MonoObject* field(MonoObject* type, std::u16string_view name);

    // A new System.Type[] of `length` nulls, in the current domain.
    static MonoArray* newTypeArray(std::size_t length);

    // Members kept so far.
    std::size_t size() const { return m_members.size() + m_methods.size(); }

  private:
    enum class Kind : std::uint8_t { Method, Property, Event, Field };
    // A lookup as a call asks it; types are the runtime's MonoType of each System.Type, fixed for the
    // domain's life.
    struct KeyView {
        Kind kind;
        const void* type;
        std::u16string_view name;
        std::span<const void* const> types; // parameter types, or the property type
        std::int32_t flags;
    };
    struct Key {
        explicit Key(const KeyView& view);
        KeyView view() const { return {kind, type, name, types, flags}; }
        Kind kind;
        const void* type;
        std::u16string name;
        std::vector<const void*> types;
        std::int32_t flags;
    };
    friend bool operator==(const Key& a, const Key& b) { return a.view() == b; }
    friend bool operator==(const KeyView& a, const Key& b);
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(const KeyView& key) const noexcept;
        std::size_t operator()(const Key& key) const noexcept { return (*this)(key.view()); }
    };

    template <typename Platform>
    MonoObject* lookup(const KeyView& key, MonoObject* type, std::optional<std::u16string_view> name,
                       Platform platform);
    // The platform's answer on `type`, then on each base interface of an interface; nothing is kept.
    template <typename Platform>
    static MonoObject* search(MonoObject* type, MonoString* name, Platform platform);
    const KeptMethod* keep(const KeyView& key, MonoObject* method);
    // The memo's method for the key, through the thread's recent hits first: those cost no shared lock.
    const KeptMethod* findMethod(const KeyView& key) const;

    // Tells this lookup's entries in the threads' recent hits from those of one that was destroyed where it
    // was.
    const std::uint64_t m_serial;

    LookupCache<Key, mono::GcHandle, KeyHash> m_members;
    LookupCache<Key, KeptMethod, KeyHash> m_methods;
};

} // namespace ql
