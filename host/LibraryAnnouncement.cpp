#include "LibraryAnnouncement.h"

#include <dlfcn.h>

namespace qlrt {
namespace {

using SetModule = void (*)(void*);

// This module's own handle, held for the process: an announced module must stay loaded while the library may
// call into it.
void* ownModule() {
    static void* const self = []() -> void* {
        Dl_info info{};
        if (!dladdr(reinterpret_cast<void*>(&LibraryAnnouncement::announce), &info) || !info.dli_fname)
            return nullptr;
        return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }();
    return self;
}

} // namespace

void LibraryAnnouncement::announce() noexcept {
    auto setModule = reinterpret_cast<SetModule>(dlsym(RTLD_DEFAULT, "SetQLRTModule"));
    if (!setModule) return;
    if (void* self = ownModule()) setModule(self);
}

} // namespace qlrt
