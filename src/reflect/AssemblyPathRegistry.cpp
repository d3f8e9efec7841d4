#include "AssemblyPathRegistry.h"

#include "platform/Managed.h"

namespace ql {
namespace {

const mono::Method kToLower{"mscorlib", "System", "String", "ToLower()"};
const mono::Method kLoadFrom{"mscorlib", "System.Reflection", "Assembly", "LoadFrom(string)"};

} // namespace

std::u16string AssemblyPathRegistry::keyOf(std::u16string_view assemblyName) {
    return mono::toU16(reinterpret_cast<MonoString*>(kToLower.call(mono::str(assemblyName))));
}

void AssemblyPathRegistry::record(const std::u16string& key, std::u16string_view path) {
    record(entry(key), path);
}

std::u16string* AssemblyPathRegistry::entry(const std::u16string& key) {
    std::lock_guard guard(m_lock);
    return &m_paths[key];
}

void AssemblyPathRegistry::record(std::u16string* entry, std::u16string_view path) {
    std::lock_guard guard(m_lock);
    if (*entry != path) entry->assign(path);
}

std::optional<std::u16string> AssemblyPathRegistry::recorded(const std::u16string& key) {
    std::lock_guard guard(m_lock);
    auto found = m_paths.find(key);
    if (found == m_paths.end()) return std::nullopt;
    return found->second;
}

MonoObject* AssemblyPathRegistry::loadRecorded(const std::u16string& key) {
    std::lock_guard guard(m_lock);
    auto found = m_paths.find(key);
    if (found == m_paths.end() || found->second.empty()) return nullptr;
    return kLoadFrom.call(nullptr, mono::str(found->second));
}

} // namespace ql
