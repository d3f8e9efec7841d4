#pragma once
// A .NET class as the object entry points name it: an assembly record and a full type name.
#include "quorlan110.h"

#include <optional>
#include <string>

namespace qlnet {

class ClassName {
  public:
    // "Full.Type.Name, Assembly" as .NET writes it, or "Full.Type.Name" alone: in mscorlib, else in the one
    // loaded or cache assembly that has a class of that full name (several: a UsageError listing them).
    // The assembly is a simple name, a display name or an assembly file, found as the browsing commands
    // find it.
    static ClassName parse(const QLAppDomainSetup& table, const std::string& written);
    // The run-time class of an object the library holds.
    static ClassName ofObject(const QLAppDomainSetup& table, int32_t id);

    ClassName(std::string typeName, std::u16string assemblyName, std::u16string assemblyPath);

    const std::string& name() const { return m_name; }
    const char16_t* type() const { return m_type.c_str(); }
    // The assembly as the user named it, or where qlnet found the class; empty for an object's class.
    const std::string& writtenAssembly() const { return m_written; }
    // False when the user named no assembly and qlnet looked for the class.
    bool assemblyWasNamed() const { return m_named; }
    // Points into this object: valid while it lives.
    QLAssembly* assembly();

  private:
    std::string m_name, m_written;
    bool m_named = true;
    std::u16string m_type, m_assemblyName, m_assemblyPath;
    QLAssembly m_record{};
};

// Splits "A, B" at the first comma outside brackets (generic arguments carry their own commas).
std::pair<std::string, std::string> splitQualifiedName(const std::string& written);

// True when the assembly, named as the commands take it, has the class.
bool hasClass(const QLAppDomainSetup& table, const std::string& assembly, const std::string& type);

// The assembly a class named without one is in: "mscorlib" when it has it, else the one loaded or cache
// assembly that has it; nullopt when none has. Several: a UsageError listing them.
std::optional<std::string> assemblyOfClass(const QLAppDomainSetup& table, const std::string& type);

// The two words ASM TYPE, as the browsing commands take a class, when `first` names an assembly (a file, a
// cache or loaded assembly's name) that has the class `second`: "TYPE, ASM". nullopt when they are not such
// a pair, so that `first` is a class as written. A first word that is both an assembly with that class and
// a class itself is a UsageError.
std::optional<std::string> assemblyAndType(const QLAppDomainSetup& table, const std::string& first,
                                           const std::string& second);

// The assembly and the type of the one-word spelling "TYPE, ASM" or "TYPE", for the browsing commands:
// `assembly` becomes the assembly and `type` the type, as parse finds them. Leaves both alone when `type`
// is already given.
void splitBrowsingArguments(const QLAppDomainSetup& table, std::string& assembly, std::string& type);

} // namespace qlnet
