#include "TypeInfoCache.h"

#include "platform/ClassTable.h"
#include "platform/RecentClasses.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ql {
namespace {

constexpr std::size_t kMaxClasses = 8192;

// A description whose texts live in the entry itself, not in host-visible task memory.
struct Entry {
    std::array<std::optional<std::u16string>, 6> texts;
    QLTypeInfo info{};

    Entry(const Entry&) = delete; // its description points into its own texts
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

using Table = mono::ClassTable<std::unique_ptr<Entry>>; // entries by pointer: their texts must not move

Table& table() {
    static auto* instance = new Table(kMaxClasses); // outlives every thread that may describe a type at exit
    return *instance;
}

// Each event and variant asks for the same few classes: a thread remembers where it last found each of a
// few, without the table's lock. Entries are never removed, so a remembered one stays valid.
thread_local mono::RecentClasses<QLTypeInfo, 8> t_recentClasses;

} // namespace

const QLTypeInfo* TypeInfoCache::find(MonoClass* klass) {
    if (const QLTypeInfo* recent = t_recentClasses.find(klass)) return recent;
    const auto* entry = table().find(klass);
    if (!entry) return nullptr;
    const QLTypeInfo* info = &(*entry)->info;
    if (klass) t_recentClasses.remember(klass, info);
    return info;
}

const QLTypeInfo* TypeInfoCache::keep(MonoClass* klass, const QLTypeInfo& filled) {
    if (filled.enumInfo) return nullptr;
    const auto* entry = table().keep(klass, std::make_unique<Entry>(filled));
    return entry ? &(*entry)->info : nullptr;
}

} // namespace ql
