#pragma once
// A host working with objects through one domain's entry table: create, call, read and write, close, and
// the int32 and string conversions of the values involved. Each reply keeps the entry's code and error text.
// Shared by the UI-thread and remoting suites.
#include "LibraryFixture.h"

#include "quorlan110.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace qltest {

// A class as the host names it: an assembly reference (display name, optional path) and a full type name.
struct TypeRef {
    std::u16string assembly;
    std::u16string path;
    std::u16string name;

    static TypeRef core(const char16_t* name) { return {u"mscorlib", u"", name}; }
};

// Passes when the entry answered 0; otherwise fails with the code and the error text it wrote.
testing::AssertionResult succeeded(const Reply& reply);

class ObjectHost {
  public:
    explicit ObjectHost(const QLAppDomainSetup& table) : m_table(table) {}

    // DNCreateInstanceInDomain with the arguments' ids, replaced where the flags mark out arguments (flags
    // default to in).
    Reply create(const TypeRef& type, std::int32_t& instance, std::vector<std::int32_t>& arguments,
                 std::vector<std::int32_t> flags = {}) const;
    Reply create(const TypeRef& type, std::int32_t& instance) const;
    // DNInvokeMethod; types[0] and ids[0] are the return slot, the rest the parameters in order.
    Reply invoke(std::int32_t kind, const TypeRef& type, std::int32_t target, const char16_t* method,
                 const std::vector<TypeRef>& types, const std::vector<std::int32_t>& flags,
                 std::vector<std::int32_t>& ids) const;
    // An instance method without parameters: its result's id in `result`.
    Reply call(const TypeRef& type, std::int32_t target, const char16_t* method, const TypeRef& returnType,
               std::int32_t& result) const;
    // The same, for an Int32 result converted to host data.
    Reply callInt(const TypeRef& type, std::int32_t target, const char16_t* method,
                  std::int32_t& result) const;
    // DNInvokeProperty, instance kind.
    Reply get(const TypeRef& type, std::int32_t target, const char16_t* property, const TypeRef& propertyType,
              std::int32_t& value) const;
    Reply set(const TypeRef& type, std::int32_t target, const char16_t* property, const TypeRef& propertyType,
              std::int32_t value) const;
    Reply close(std::int32_t id, std::int32_t removeFromUiTable = 0) const;

    // Host data to a new id and back (the id is kept).
    std::int32_t fromInt(std::int32_t value) const;
    std::int32_t fromString(const std::string& value) const;
    std::int32_t toInt(std::int32_t id) const;
    std::string toString(std::int32_t id) const;

  private:
    const QLAppDomainSetup& m_table;
};

} // namespace qltest
