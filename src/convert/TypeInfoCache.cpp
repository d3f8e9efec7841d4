#include "TypeInfoCache.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace ql {
namespace {

constexpr std::size_t kMaxClasses = 8192;

// A description whose texts live in the entry itself, not in host-visible task memory.
struct Entry {
    std::array<std::optional<std::u16string>, 6> texts;
    QLTypeInfo info{};

    explicit Entry(const QLTypeInfo& filled) {
        char16_t* const sources[] = {filled.typeName,        filled.assemblyName,
                                     filled.assemblyPath,    filled.assemblyQualifiedName,
                                     filled.elementTypeName, filled.elementAssemblyName};
        char16_t** const targets[] = {&info.typeName,        &info.assemblyName,
                                      &info.assemblyPath,    &info.assemblyQualifiedName,
                                      &info.elementTypeName, &info.elementAssemblyName};
        for (std::size_t i = 0; i < texts.size(); ++i) {
            if (sources[i]) texts[i].emplace(sources[i]);
            *targets[i] = texts[i] ? texts[i]->data() : nullptr;
        }
        info.flags = filled.flags;
        info.arrayRank = filled.arrayRank;
    }
};

struct Cache {
    std::shared_mutex lock;
    std::unordered_map<MonoClass*, std::unique_ptr<Entry>> entries; // classes are never unloaded here
};

Cache& cache() {
    static Cache* instance = new Cache; // outlives every thread that may still describe a type at exit
    return *instance;
}

} // namespace

const QLTypeInfo* TypeInfoCache::Find(MonoClass* klass) {
    Cache& c = cache();
    std::shared_lock lock(c.lock);
    const auto found = c.entries.find(klass);
    return found == c.entries.end() ? nullptr : &found->second->info;
}

const QLTypeInfo* TypeInfoCache::Keep(MonoClass* klass, const QLTypeInfo& filled) {
    if (filled.enumInfo) return nullptr;
    Cache& c = cache();
    std::unique_lock lock(c.lock);
    if (const auto found = c.entries.find(klass); found != c.entries.end()) return &found->second->info;
    if (c.entries.size() >= kMaxClasses) return nullptr;
    auto& entry = c.entries[klass];
    entry = std::make_unique<Entry>(filled);
    return &entry->info;
}

} // namespace ql
