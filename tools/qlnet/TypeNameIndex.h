#pragma once
// The classes of the assembly cache and the loaded assemblies (the index qlnet find keeps) sorted by full
// name, for completing type names namespace by namespace. Read once, on first use.
#include "quorlan110.h"

#include <string>
#include <vector>

namespace qlnet {

struct IndexedType {
    std::string fullName; // "System.Xml.XmlDocument"; nested types as "Outer+Inner"
    std::string assembly; // a cache assembly's simple name ("System.Xml"), or a loaded assembly's file
    // As the object commands take it: bare in mscorlib, else "Full.Name, Assembly".
    std::string written() const;
};

class TypeNameIndex {
  public:
    explicit TypeNameIndex(const QLAppDomainSetup& table) : m_table(table) {}

    const std::vector<IndexedType>& types();

  private:
    const QLAppDomainSetup& m_table;
    bool m_listed = false;
    std::vector<IndexedType> m_types;
};

} // namespace qlnet
