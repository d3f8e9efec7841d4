#include "TypeNames.h"

#include "platform/ClassTable.h"
#include "platform/Managed.h"

namespace ql {
namespace {

mono::ClassTable<std::u16string>& names() {
    static auto* table = new mono::ClassTable<std::u16string>(8192); // outlives every raising thread at exit
    return *table;
}

} // namespace

const char16_t* TypeNames::Kept(MonoClass* klass) {
    const std::u16string* kept = names().find(klass);
    if (!kept) kept = names().keep(klass, mono::toStringOf(mono::typeObject(klass)).value_or(u""));
    return kept ? kept->c_str() : nullptr;
}

std::u16string TypeNames::Of(MonoClass* klass) {
    if (const std::u16string* kept = names().find(klass)) return *kept;
    std::u16string name = mono::toStringOf(mono::typeObject(klass)).value_or(u"");
    names().keep(klass, name);
    return name;
}

} // namespace ql
