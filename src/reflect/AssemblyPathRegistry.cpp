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
    std::lock_guard guard(m_lock);
    Entry& entry = m_paths[key];
    if (entry.m_path != path) entry.m_path.assign(path);
    entry.m_recordedFrom.store(nullptr, std::memory_order_release);
}

AssemblyPathRegistry::Entry* AssemblyPathRegistry::entry(const std::u16string& key) {
    std::lock_guard guard(m_lock);
    return &m_paths[key];
}

void AssemblyPathRegistry::record(Entry* entry, const std::u16string& path) {
    // A load by another record changes the mark under the lock, so a path recorded here since still stands;
    // recording it again could only be ordered before a concurrent change, which this answer is too.
    if (entry->m_recordedFrom.load(std::memory_order_acquire) == &path) return;
    std::lock_guard guard(m_lock);
    if (entry->m_path != path) entry->m_path.assign(path);
    entry->m_recordedFrom.store(&path, std::memory_order_release);
}

std::optional<std::u16string> AssemblyPathRegistry::recorded(const std::u16string& key) {
    std::lock_guard guard(m_lock);
    auto found = m_paths.find(key);
    if (found == m_paths.end()) return std::nullopt;
    return found->second.m_path;
}

MonoObject* AssemblyPathRegistry::loadRecorded(const std::u16string& key) {
    std::lock_guard guard(m_lock);
    auto found = m_paths.find(key);
    if (found == m_paths.end() || found->second.m_path.empty()) return nullptr;
    return kLoadFrom.call(nullptr, mono::str(found->second.m_path));
}

} // namespace ql
