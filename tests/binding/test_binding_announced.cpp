// The reference host announces itself to the library, as a host does when it starts, and again when it
// takes a domain's table: from then on the library binds host functions in it without searching.
#include "platform/HostBinding.h"

#include "qlrt.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(BindingAnnouncedHost, TheReferenceHostAnnouncesItselfWhenItStartsAndWhenItTakesATable) {
    void* qlrt = dlopen("libqlrt.so", RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(qlrt, nullptr) << dlerror();
    void* program = dlopen(nullptr, RTLD_LAZY);
    SetQLRTModule(program);
    QLRTGetCounters(); // the host's first use starts it
    EXPECT_EQ(ql::host::findHostModule(), qlrt) << "announced when it started";

    SetQLRTModule(program);
    EXPECT_EQ(ql::host::findHostModule(), program);
    QLRTAttachDomain(99, nullptr);
    EXPECT_EQ(ql::host::findHostModule(), qlrt) << "announced again when it takes a table";
    SetQLRTModule(nullptr);
    dlclose(qlrt);
}

} // namespace
