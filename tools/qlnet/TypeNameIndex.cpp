#include "TypeNameIndex.h"

#include "QlnetHost.h"

#include <algorithm>

namespace qlnet {
namespace {

const std::string kCoreLibrary = "mscorlib";

std::string simpleName(const char16_t* displayName) {
    const std::string name = toUtf8(displayName);
    return name.substr(0, name.find(','));
}

} // namespace

std::string IndexedType::written() const {
    return assembly == kCoreLibrary ? fullName : fullName + ", " + assembly;
}

const std::vector<IndexedType>& TypeNameIndex::types() {
    if (m_listed) return m_types;
    m_listed = true;
    QLAssemblyList* list = nullptr;
    if (m_table.DNListAssembliesInGAC(&list) != 0) return m_types;
    for (int32_t i = 0; i < list->numAssemblies; ++i)
        listAssembly(list->assemblies[i]);
    m_table.DNFreeAssemblyList(&list);
    std::sort(m_types.begin(), m_types.end(), [](const IndexedType& a, const IndexedType& b) {
        return a.fullName != b.fullName ? a.fullName < b.fullName : a.assembly < b.assembly;
    });
    return m_types;
}

void TypeNameIndex::listAssembly(const QLAssembly& assembly) {
    const std::string name = simpleName(assembly.assemblyName);
    if (name.rfind("policy.", 0) == 0) return; // publisher policies redirect versions and hold no types
    QLAssemblyInfo info{assembly.assemblyName, assembly.assemblyPath, 0, nullptr};
    if (m_table.DNListClassesInAssembly(&info, 0) != 0) return;
    for (int32_t i = 0; i < info.numNamespaces; ++i) {
        const QLNamespaceInfo& space = *info.namespaces[i];
        const std::string prefix = toUtf8(space.namespaceName);
        for (int32_t j = 0; j < space.numClasses; ++j) {
            const std::string cls = toUtf8(space.classNames[j]);
            m_types.push_back({prefix == "NULL" ? cls : prefix + "." + cls, name});
        }
    }
    m_table.DNFreeNamespaceArray(info.namespaces, info.numNamespaces);
}

} // namespace qlnet
