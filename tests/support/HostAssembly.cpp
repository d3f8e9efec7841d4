/*
 * The record, and each info copied from it, holds bare pointers into this object's own strings,
 * with null for an absent path.
 */
#include "HostAssembly.h"

namespace qltest {

HostAssembly::HostAssembly(std::u16string name, std::optional<std::u16string> path)
    : m_name(std::move(name)), m_path(std::move(path)) {
    m_record.assemblyName = m_name.data();
    m_record.assemblyPath = m_path ? m_path->data() : nullptr;
}

QLAssemblyInfo HostAssembly::info() const {
    QLAssemblyInfo info{};
    info.assemblyName = m_record.assemblyName;
    info.assemblyPath = m_record.assemblyPath;
    return info;
}

} // namespace qltest
