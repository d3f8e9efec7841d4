#include "TypeNames.h"

#include "platform/ClassTable.h"
#include "platform/Managed.h"

#include <cstddef>
#include <cstdint>

namespace ql {
namespace {

mono::ClassTable<std::u16string>& names() {
    static auto* table = new mono::ClassTable<std::u16string>(8192); // outlives every raising thread at exit
    return *table;
}

// Every raise names the classes of its arguments: a thread remembers a few it named last, without the
// table's lock. Kept names are never removed, so a remembered one stays valid.
struct RecentName {
    MonoClass* klass = nullptr;
    const char16_t* name = nullptr;
};
constexpr unsigned kRecentNameBits = 3;
thread_local RecentName t_recentNames[std::size_t{1} << kRecentNameBits];

} // namespace

const char16_t* TypeNames::Kept(MonoClass* klass) {
    RecentName& recent = t_recentNames[mono::recentClassSlot<kRecentNameBits>(klass)];
    if (recent.klass == klass && klass) return recent.name;
    const std::u16string* kept = names().find(klass);
    if (!kept) kept = names().keep(klass, mono::toStringOf(mono::typeObject(klass)).value_or(u""));
    if (!kept) return nullptr;
    recent = RecentName{klass, kept->c_str()};
    return recent.name;
}

std::u16string TypeNames::Of(MonoClass* klass) {
    if (const std::u16string* kept = names().find(klass)) return *kept;
    std::u16string name = mono::toStringOf(mono::typeObject(klass)).value_or(u"");
    names().keep(klass, name);
    return name;
}

} // namespace ql
