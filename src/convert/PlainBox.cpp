#include "PlainBox.h"

#include <cstdint>

namespace ql {
namespace {

// The vtables of the classes boxed lately on this thread. mscorlib's classes are shared by every domain,
// their vtables are not. A vtable lives as long as its domain; conversions run in served domains, which are
// never unloaded (DomainUnloadGuard), and the domain's id is compared too, so that even a domain made where
// an unloaded one was is not taken for it. Plain values only: nothing to destroy at the thread's end.
struct RecentVTable {
    MonoDomain* domain = nullptr;
    std::int32_t domainId = -1;
    MonoClass* klass = nullptr;
    MonoVTable* vtable = nullptr;
};
constexpr std::size_t kRecentVTables = 8;
thread_local RecentVTable t_recentVTables[kRecentVTables];

} // namespace

MonoVTable* PlainBox::vtableOf(MonoDomain* domain, MonoClass* klass) {
    RecentVTable& recent = t_recentVTables[(reinterpret_cast<std::uintptr_t>(klass) >> 6) % kRecentVTables];
    const std::int32_t id = mono_domain_get_id(domain);
    if (recent.domain != domain || recent.domainId != id || recent.klass != klass)
        recent = {domain, id, klass, mono_class_vtable(domain, klass)};
    return recent.vtable;
}

std::byte* PlainBox::payloadOf(MonoObject* boxed) {
    static const std::ptrdiff_t offset =
        static_cast<std::byte*>(mono_object_unbox(boxed)) - reinterpret_cast<std::byte*>(boxed);
    return reinterpret_cast<std::byte*>(boxed) + offset;
}

} // namespace ql
