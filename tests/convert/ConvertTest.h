#pragma once
// What the conversion suites share: host descriptors owned for a test, the two conversion entries of the
// default domain's table, and a look at the .NET value behind an object id.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "qlrt.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <mono/metadata/object.h>

namespace qltest {

// One descriptor of the reference host, released at the end of the scope.
class Td {
  public:
    explicit Td(IqlTypeDescriptor* td) : m_td(td) {}
    static Td of(int32_t code, int32_t rule = QLRT_ALIGN_NATURAL) { return Td(QLRTTypeNew(code, rule)); }
    Td(Td&& other) noexcept : m_td(other.m_td) { other.m_td = nullptr; }
    Td(const Td&) = delete;
    ~Td() {
        if (m_td) QLRTTypeRelease(m_td);
    }
    IqlTypeDescriptor* get() const { return m_td; }
    operator IqlTypeDescriptor*() const { return m_td; }
    void fail(int slot, int32_t result) const { QLRTTypeFailOperation(m_td, slot, result); }

  private:
    IqlTypeDescriptor* m_td;
};

// DNConvertToDNType with an optional requested type of mscorlib.
Reply toDotNet(void* slot, IqlTypeDescriptor* td, int32_t& id, const char16_t* typeName = nullptr);
// DNConvertToQLType.
Reply toHost(int32_t& id, void* slot, IqlTypeDescriptor* td, int32_t freeFlag);

struct Value {
    std::string type; // full .NET type name, "null" for no object
    std::string text; // ToString() in the invariant culture where the type has it
};
// The object behind id (read in the default domain), without releasing it.
Value valueOf(int32_t id);
// Releases id through the handle table.
void release(int32_t id);

// ---- Compound values (arrays, clusters) -------------------------------------------------------------------
// A new handle for a managed object (made in the default domain), as the host would hold it.
int32_t idOf(MonoObject* object);
// The object behind id in words: scalars as valueOf's text; an array as "Type [len,...] {e,...}" with the
// elements in storage order (last dimension fastest), an element whose run-time type differs from the
// array's element type written "Type:text", nested arrays in parentheses, null as "null".
std::string describe(int32_t id);
std::string describe(MonoObject* object);
// The host data in the slot read through DNConvertToDNType and described, or "error CODE: TEXT".
std::string readBack(IqlTypeDescriptor* td, void* slot, const char16_t* requested = nullptr);
// A managed value written through DNConvertToQLType, its handle released by the free flag.
Reply writeFreed(MonoObject* value, void* slot, IqlTypeDescriptor* td);
// A .NET array of the mscorlib element type (a full name, "System.Int32"), with lengths and optional lower
// bounds; items in storage order, each "null", text converted to the element type in the invariant culture,
// or "System.T:text" for a value of another type (for Object arrays). Call inside InDefaultDomain.
MonoObject* managedArray(const char* elementType, const std::vector<int32_t>& lengths,
                         const std::vector<std::string>& items, const std::vector<int32_t>& lowerBounds = {});

// A data slot of the descriptor's size, zeroed, whose contents the descriptor disposes at the end of the
// scope (what a conversion wrote into it is released through the host).
class HostSlot {
  public:
    explicit HostSlot(IqlTypeDescriptor* td);
    HostSlot(const HostSlot&) = delete;
    ~HostSlot();
    void* get() { return m_bytes.data(); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(m_bytes.data()); }
    template <typename T> T as() const {
        T value;
        std::memcpy(&value, m_bytes.data(), sizeof value);
        return value;
    }
    template <typename T> void set(T value) { std::memcpy(m_bytes.data(), &value, sizeof value); }

  private:
    IqlTypeDescriptor* m_td;
    std::vector<std::max_align_t> m_bytes;
    int32_t m_size = 0;
};

// A new host string handle holding the bytes.
LStrHandle hostString(const std::string& bytes);

// Leak check that also covers descriptor references of the reference host.
class ConvertLeakCheck : public LeakCheck {
  public:
    ConvertLeakCheck() : m_references(QLRTTypeLiveReferences()) {}
    void expectNoLeaks() const;

  private:
    int64_t m_references;
};

} // namespace qltest
