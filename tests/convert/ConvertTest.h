#pragma once
// What the conversion suites share: host descriptors owned for a test, the two conversion entries of the
// default domain's table, and a look at the .NET value behind an object id.
#include "LibraryFixture.h"
#include "ManagedHelpers.h"

#include "qlrt.h"

#include <cstdint>
#include <string>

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

struct Reply {
    int32_t code = 0;
    std::string text; // the error text, when there was one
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

// Leak check that also covers descriptor references of the reference host.
class ConvertLeakCheck : public LeakCheck {
  public:
    ConvertLeakCheck() : m_references(QLRTTypeLiveReferences()) {}
    void expectNoLeaks() const;

  private:
    int64_t m_references;
};

} // namespace qltest
