#pragma once
// Calling the runtime from C++: one line for one managed call.
//
//   static const Method kTraceWriteLine{"System", "System.Diagnostics", "Trace", "WriteLine(string)"};
//   kTraceWriteLine.call(nullptr, str(u"text"));
//
// Framework members are looked up once and kept for the process (they do not change); instance calls
// dispatch virtually. A managed exception becomes a ManagedException.
#include "ManagedException.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

namespace ql::mono {

// Runs `method` on `self` (null for static methods) with `args`, turning a managed exception into a throw.
MonoObject* invoke(MonoMethod* method, void* self, void** args);

// The image of a framework assembly by simple name ("mscorlib", "System"), loading it into the current
// domain.
MonoImage* frameworkImage(const char* assembly);
// A class of a framework assembly; raises TypeLoadException when it is missing.
MonoClass* frameworkClass(const char* assembly, const char* ns, const char* name);
// A method of `klass` by "Name(type,type)" signature, or by "Name" alone (first of that name).
MonoMethod* findMethod(MonoClass* klass, const char* signature);

// A framework method, resolved on first use.
class Method {
  public:
    constexpr Method(const char* assembly, const char* ns, const char* cls, const char* signature)
        : m_assembly(assembly), m_ns(ns), m_cls(cls), m_signature(signature) {}

    MonoMethod* get() const;
    MonoClass* owner() const;

    // Arguments: object references pass as they are; integral and floating values by address, as the
    // runtime wants them.
    template <typename... Args> MonoObject* call(void* self, Args... args) const {
        std::tuple<Args...> storage(args...);
        std::array<void*, sizeof...(Args) + 1> slots{};
        fill(storage, slots, std::index_sequence_for<Args...>{});
        MonoMethod* method = resolve(self);
        return invoke(method, receiverOf(method, self), slots.data());
    }

  private:
    template <typename Tuple, std::size_t N, std::size_t... I>
    static void fill(Tuple& storage, std::array<void*, N>& slots, std::index_sequence<I...>) {
        ((slots[I] = slotOf(std::get<I>(storage))), ...);
    }
    template <typename T> static void* slotOf(T& value) {
        if constexpr (std::is_null_pointer_v<T>)
            return nullptr; // a null object reference
        else if constexpr (std::is_pointer_v<T>)
            return const_cast<void*>(static_cast<const void*>(value));
        else
            return &value;
    }
    MonoMethod* resolve(void* self) const;
    // A boxed value's own method wants the value's address, not the box.
    static void* receiverOf(MonoMethod* method, void* self);

    const char* m_assembly;
    const char* m_ns;
    const char* m_cls;
    const char* m_signature;
    mutable std::atomic<MonoMethod*> m_method{nullptr};
};
// Methods live in statics that a host's static destructor may still reach at exit: nothing to destroy.
static_assert(std::is_trivially_destructible_v<Method>);

// ---- Text --------------------------------------------------------------------------------------------
MonoString* str(std::u16string_view text);
// Null stays null.
MonoString* strOrNull(const std::optional<std::u16string>& text);
std::u16string toU16(MonoString* text);
std::optional<std::u16string> toOptU16(MonoString* text);
// The runtime's ToString() of any object, boxed values included; null gives nullopt.
std::optional<std::u16string> toStringOf(MonoObject* object);
// Object.GetHashCode() and Object.Equals(object) of an object (not null), boxed values included.
std::int32_t hashCodeOf(MonoObject* object);
bool objectEquals(MonoObject* object, MonoObject* other);

// ---- Values ------------------------------------------------------------------------------------------
MonoObject* boxInt32(std::int32_t value);
MonoObject* boxBool(bool value);
// A new object[] of `length` nulls, or holding `items`, in the current domain.
MonoArray* objectArray(std::size_t length);
MonoArray* objectArray(std::initializer_list<MonoObject*> items);
template <typename T> T unbox(MonoObject* boxed) {
    return *static_cast<T*>(mono_object_unbox(boxed));
}

// The System.Type object of a class.
MonoObject* typeObject(MonoClass* klass);
// The class a System.Type (not null) describes; a by-reference type gives its element's class.
MonoClass* classOf(MonoObject* type);
// obj.GetType().ToString(): the full type name as the runtime writes it.
std::u16string typeNameOf(MonoObject* object);

} // namespace ql::mono
