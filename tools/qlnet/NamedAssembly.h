#pragma once
// An assembly as a person names it on the command line, as the host record the entry points take.
#include "quorlan110.h"

#include <optional>
#include <string>
#include <vector>

namespace qlnet {

// The display names of the assembly cache, listed once a process; the newest of each simple name, in the
// cache's order. A bare simple name stands for that one.
const std::vector<std::string>& newestCacheAssemblies(const QLAppDomainSetup& table);

// "System.Xml" from "System.Xml, Version=4.0.0.0, ...".
std::string simpleNameOf(const std::string& displayName);

// Loading is by whole display name; a bare simple name ("System.Xml") becomes the newest cache assembly of
// that name, as a person means it.
std::string completedName(const QLAppDomainSetup& table, const std::string& name);

// True when `name` is an assembly file, or the simple or display name of a cache or loaded assembly.
bool namesAssembly(const QLAppDomainSetup& table, const std::string& name);

// The assembly the user named: a file path (its name read from the file) or a display name.
class NamedAssembly {
  public:
    NamedAssembly(const QLAppDomainSetup& table, const std::string& argument);
    NamedAssembly(const NamedAssembly&) = delete;
    NamedAssembly& operator=(const NamedAssembly&) = delete;
    QLAssembly* get() { return &m_record; }
    QLAssemblyInfo info() const {
        return QLAssemblyInfo{m_record.assemblyName, m_record.assemblyPath, 0, nullptr};
    }

  private:
    std::u16string m_name;
    std::optional<std::u16string> m_path;
    QLAssembly m_record{};
};

} // namespace qlnet
