#pragma once
// The handle of a managed object held by the host: a value type around one id of the handle table, given
// to the host as a signed 32-bit object id, 0 meaning null. Copies share the id; only an explicit
// Finalize() ends it, and Finalize() leaves the value as it was, so callers overwrite or drop it at once.
#include <cstdint>
#include <string>
#include <string_view>

#include <mono/metadata/object.h>

namespace ql {

class ObjectId {
  public:
    // The value 0.
    ObjectId() = default;
    // A new handle for `obj`; null gives 0 and allocates nothing.
    explicit ObjectId(MonoObject* obj);
    // Takes the value unchanged; allocates nothing.
    explicit ObjectId(std::intptr_t reference) : m_ref(reference) {}
    // The host's object id, widened; allocates nothing.
    explicit ObjectId(std::int32_t reference) : m_ref(reference) {}

    static const ObjectId Zero;

    // The object; null for 0. A value that is not a live handle of the current domain raises
    // System.Exception "TARGET handle: 0x… in domain […] and thread …".
    MonoObject* Target() const;
    bool IsNull() const { return m_ref == 0; }
    bool IsNonNull() const { return m_ref != 0; }
    std::int32_t ToNative() const { return static_cast<std::int32_t>(m_ref); }
    std::intptr_t ToIntPtr() const { return m_ref; }

    // Releases the handle (nothing for 0); raises "DISPOSE handle: 0x…" for a value that is not a live handle
    // of the current domain. m_ref keeps its value.
    void Finalize();

    // Diagnostic text; never raises because of the target.
    std::u16string ToString() const;
    // m_ref as a 64-bit integer formatted by Int64.ToString(format).
    std::u16string ToString(std::u16string_view format) const;

    // A boxed ObjectId has no managed form here; comparing two values is this overload.
    bool Equals(const ObjectId& other) const { return m_ref == other.m_ref; }
    // o a boxed IntPtr: equal to m_ref; this 0: o is null; o null: false; otherwise Target.Equals(o).
    bool Equals(MonoObject* o) const;
    std::int32_t GetHashCode() const;

    friend bool operator==(const ObjectId& a, const ObjectId& b) { return a.m_ref == b.m_ref; }
    friend bool operator!=(const ObjectId& a, const ObjectId& b) { return a.m_ref != b.m_ref; }

  private:
    std::intptr_t m_ref = 0;
};

} // namespace ql
