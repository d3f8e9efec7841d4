// This program exports the host marker "AZNewHandle" and a Min of its own, and has the reference host
// loaded as well: the program must be taken as the host module.
#include "platform/HostFunctions.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
__attribute__((visibility("default"))) int AZNewHandle = 0;
__attribute__((visibility("default"))) int32_t Min(int32_t a, int32_t b) {
    return a + b + 777000;
}
}

namespace {

TEST(BindingExecutableHost, AnExecutableExportingTheMarkerIsTheHostEvenWithQlrtLoaded) {
    void* qlrt = dlopen("libqlrt.so", RTLD_LAZY); // loaded by name, so the search would find it too
    ASSERT_NE(qlrt, nullptr) << dlerror();
    EXPECT_EQ(ql::host::Min(1, 2), 777003);
    dlclose(qlrt);
}

} // namespace
