#include "TypeNames.h"

#include "platform/ClassTable.h"
#include "platform/Managed.h"
#include "platform/RecentClasses.h"

#include <string>

namespace ql {
namespace {

mono::ClassTable<std::u16string>& names() {
    static auto* table = new mono::ClassTable<std::u16string>(8192); // outlives every raising thread at exit
    return *table;
}

// Every raise names the classes of its arguments: a thread remembers a few it named last, without the
// table's lock. Kept names are never removed, so a remembered one stays valid.
thread_local mono::RecentClasses<std::u16string, 8> t_recentNames;

} // namespace

const char16_t* TypeNames::Kept(MonoClass* klass) {
    if (const std::u16string* recent = t_recentNames.find(klass)) return recent->c_str();
    const std::u16string* kept = names().find(klass);
    if (!kept) kept = names().keep(klass, mono::toStringOf(mono::typeObject(klass)).value_or(u""));
    if (!kept) return nullptr;
    if (klass) t_recentNames.remember(klass, kept);
    return kept->c_str();
}

std::u16string TypeNames::Of(MonoClass* klass) {
    if (const std::u16string* kept = names().find(klass)) return *kept;
    std::u16string name = mono::toStringOf(mono::typeObject(klass)).value_or(u"");
    names().keep(klass, name);
    return name;
}

} // namespace ql
