#include "TypeInfoCache.h"

#include "platform/ClassTable.h"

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
struct RecentClass {
    MonoClass* klass = nullptr;
    const QLTypeInfo* info = nullptr;
};
constexpr unsigned kRecentClassBits = 3;
thread_local RecentClass t_recentClasses[std::size_t{1} << kRecentClassBits];

RecentClass& recentSlot(MonoClass* klass) {
    return t_recentClasses[mono::recentClassSlot<kRecentClassBits>(klass)];
}

} // namespace

const QLTypeInfo* TypeInfoCache::find(MonoClass* klass) {
    RecentClass& recent = recentSlot(klass);
    if (recent.klass == klass && klass) return recent.info;
    const auto* entry = table().find(klass);
    if (!entry) return nullptr;
    recent = RecentClass{klass, &(*entry)->info};
    return recent.info;
}

const QLTypeInfo* TypeInfoCache::keep(MonoClass* klass, const QLTypeInfo& filled) {
    if (filled.enumInfo) return nullptr;
    const auto* entry = table().keep(klass, std::make_unique<Entry>(filled));
    return entry ? &(*entry)->info : nullptr;
}

} // namespace ql
