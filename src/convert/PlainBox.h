#pragma once
// Boxing of plain values (the primitives, DateTime: no references, no finalizer) as mono_value_box would,
// without its vtable lookup per value: the new object only needs the bytes copied in.
#include <cstddef>
#include <cstring>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

namespace ql {

class PlainBox {
  public:
    // `value` boxed as an object of `klass` in the current domain; T must have the class's exact layout.
    template <typename T> static MonoObject* of(MonoClass* klass, const T& value) {
        MonoDomain* domain = mono_domain_get();
        MonoVTable* vtable = vtableOf(domain, klass);
        if (!vtable) return mono_value_box(domain, klass, const_cast<T*>(&value));
        MonoObject* boxed = mono_object_new_fast(vtable);
        if (!boxed)
            return mono_value_box(domain, klass, const_cast<T*>(&value)); // as mono_value_box would fail
        std::memcpy(payloadOf(boxed), &value, sizeof value);
        return boxed;
    }

    // Where a boxed value's bytes begin: after the object header, the same for every boxed object.
    static std::byte* payloadOf(MonoObject* boxed);

  private:
    // The class's vtable in the domain, from a small per-thread cache.
    static MonoVTable* vtableOf(MonoDomain* domain, MonoClass* klass);
};

} // namespace ql
