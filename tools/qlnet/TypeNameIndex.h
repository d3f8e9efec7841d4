#pragma once
// The public classes of the assembly cache, by full name, for completing type names namespace by namespace.
// Listed once, on first use: every cache assembly is opened for it.
#include "quorlan110.h"

#include <string>
#include <vector>

namespace qlnet {

struct IndexedType {
    std::string fullName; // "System.Xml.XmlDocument"; nested types as "Outer+Inner"
    std::string assembly; // the assembly's simple name: "System.Xml"
    // As the object commands take it: bare in mscorlib, else "Full.Name, Assembly".
    std::string written() const;
};

class TypeNameIndex {
  public:
    explicit TypeNameIndex(const QLAppDomainSetup& table) : m_table(table) {}

    // Sorted by full name; an assembly the library cannot list is left out.
    const std::vector<IndexedType>& types();

  private:
    void listAssembly(const QLAssembly& assembly);

    const QLAppDomainSetup& m_table;
    bool m_listed = false;
    std::vector<IndexedType> m_types;
};

} // namespace qlnet
