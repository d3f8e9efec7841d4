#include "HostTest.h"

#include <dlfcn.h>

#include <string>

extern "C" {
struct QLRTNamedFunction {
    const char* name;
    void* address;
};
// From qlrt_header_check.c: every host function, taken through its QLFn* typedef in C.
size_t qlrtHostFunctionsFromC(QLRTNamedFunction* out);
}

namespace {

// The library finds the host with dlopen("libqlrt.so", RTLD_NOLOAD) and binds each function by name; both
// must work exactly as it will use them.
TEST(HostExports, BoundByNameInTheLoadedModule) {
    void* module = dlopen("libqlrt.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << "libqlrt.so is loaded but not found under that name: " << dlerror();

    QLRTNamedFunction functions[32] = {};
    const size_t count = qlrtHostFunctionsFromC(functions);
    EXPECT_EQ(count, 21u);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(functions[i].name);
        EXPECT_EQ(dlsym(module, functions[i].name), functions[i].address);
    }
    // The control API is exported too: command-line hosts and the library's tests bind it.
    for (const char* name : {"QLRTRegisterEventVI", "QLRTUnregisterEventVI", "QLRTEventAnswer",
                             "QLRTEventClearSlot", "QLRTAttachDomain", "QLRTSetEventCallback"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(dlsym(module, name), nullptr);
    }
    // Internals stay hidden, so nothing else of the host can be bound or interposed by accident.
    EXPECT_EQ(dlsym(module, "_ZN4qlrt11HostRuntime8instanceEv"), nullptr);
    dlclose(module);
}

} // namespace
