/*
 * Copies the TypeIndex classes once into a list sorted by full name, so that types sharing a
 * namespace prefix lie together.
 */
#include "TypeNameIndex.h"

#include "TypeIndex.h"

#include <algorithm>

namespace qlnet {
namespace {

const std::string kCoreLibrary = "mscorlib";

} // namespace

std::string IndexedType::written() const {
    return assembly == kCoreLibrary ? fullName : fullName + ", " + assembly;
}

const std::vector<IndexedType>& TypeNameIndex::types() {
    if (m_listed) return m_types;
    m_listed = true;
    for (const auto& cls : TypeIndex::current(m_table).classes())
        m_types.push_back({cls.name, cls.assembly});
    std::sort(m_types.begin(), m_types.end(), [](const IndexedType& a, const IndexedType& b) {
        // The assembly breaks ties, which gives equal full names a fixed order.
        return a.fullName != b.fullName ? a.fullName < b.fullName : a.assembly < b.assembly;
    });
    return m_types;
}

} // namespace qlnet
