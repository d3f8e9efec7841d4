#pragma once
// A .NET class as the object entry points name it: an assembly record and a full type name.
#include "quorlan110.h"

#include <string>

namespace qlnet {

class ClassName {
  public:
    // "Full.Type.Name" (in mscorlib) or "Full.Type.Name, Assembly" as .NET writes it; the assembly is a
    // simple name, a display name or an assembly file, found as the browsing commands find it.
    static ClassName parse(const QLAppDomainSetup& table, const std::string& written);
    // The run-time class of an object the library holds.
    static ClassName ofObject(const QLAppDomainSetup& table, int32_t id);

    ClassName(std::string typeName, std::u16string assemblyName, std::u16string assemblyPath);

    const std::string& name() const { return m_name; }
    const char16_t* type() const { return m_type.c_str(); }
    // Points into this object: valid while it lives.
    QLAssembly* assembly();

  private:
    std::string m_name;
    std::u16string m_type, m_assemblyName, m_assemblyPath;
    QLAssembly m_record{};
};

// Splits "A, B" at the first comma outside brackets (generic arguments carry their own commas).
std::pair<std::string, std::string> splitQualifiedName(const std::string& written);

} // namespace qlnet
