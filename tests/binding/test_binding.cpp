// Binding of host functions in a process that has no host module until a test loads one.
#include "platform/HostBinding.h"
#include "platform/HostFunctions.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

void* load(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
    return module;
}

ql::host::BindingRecord& recordOf(const char* name) {
    for (int i = 0; i < ql::host::kHostFunctionCount; ++i)
        if (std::string_view(ql::host::bindingRecords()[i].name) == name)
            return ql::host::bindingRecords()[i];
    throw std::runtime_error(name);
}

TEST(BindingDeathTest, NoHostModuleShowsTheFirstMessageAndExitsWithOne) {
    EXPECT_EXIT(ql::host::MilliSecs(), testing::ExitedWithCode(1),
                "Fatal Error\nRAZORODA.ZAZ was not called from a Quorlan process.\n");
}

TEST(BindingDeathTest, AMissingFunctionIsNamedInTheSecondMessage) {
    EXPECT_EXIT(
        {
            SetQLRTModule(load(QL_FAKE_HOST_PARTIAL));
            ql::host::MilliSecs();
        },
        testing::ExitedWithCode(1), "Fatal Error\nRAZORODA.ZAZ could not locate \"MilliSecs\"\\.\n");
}

TEST(Binding, RecordsAreInTableOrderAndUnboundAtStart) {
    const char* const expected[] = {"EventCallbackVICall",
                                    "MilliSecs",
                                    "GetQLVariantTDForDotNet",
                                    "DNGetClassInstanceFromCookie",
                                    "DSDisposeHandle",
                                    "PathToCString",
                                    "FIsAPath",
                                    "DSDisposePtr",
                                    "MoveBlock",
                                    "DSNewHandle",
                                    "FEmptyPath",
                                    "FTextToPath",
                                    "FDestroyPath",
                                    "DNAllocCookieForObject",
                                    "InitQlVarToDNTypeAndGetContents",
                                    "DNReleaseCookie",
                                    "QlVariantDestroy",
                                    "DSNewHClr",
                                    "DSSetHSzClr",
                                    "DSSetHandleSize",
                                    "Min"};
    for (int i = 0; i < ql::host::kHostFunctionCount; ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_STREQ(ql::host::bindingRecords()[i].name, expected[i]);
        EXPECT_EQ(ql::host::bindingRecords()[i].address, nullptr);
        EXPECT_EQ(ql::host::bindingRecords()[i].module, nullptr);
    }
    // Contiguous records in one area: the stubs find record i at a fixed stride.
    EXPECT_EQ(reinterpret_cast<char*>(&ql::host::bindingRecords()[20]) -
                  reinterpret_cast<char*>(&ql::host::bindingRecords()[0]),
              20 * 48);
}

// One sequence, since the announced module is process state: A, then B, then back to the search.
TEST(Binding, RebindsWhenTheModuleChangesAndOnlyOnTheNextCall) {
    void* a = load(QL_FAKE_HOST_A);
    void* b = load(QL_FAKE_HOST_B);

    SetQLRTModule(a);
    EXPECT_EQ(ql::host::MilliSecs(), 1111u);
    EXPECT_EQ(ql::host::Min(3, 7), 10003);
    EXPECT_EQ(recordOf("Min").module, a);

    SetQLRTModule(b);
    EXPECT_EQ(ql::host::MilliSecs(), 2222u);
    EXPECT_EQ(recordOf("MilliSecs").module, b);
    EXPECT_EQ(recordOf("Min").module, a) << "a stub not called since the switch keeps its old binding";
    EXPECT_EQ(ql::host::Min(3, 7), 20003);
    EXPECT_EQ(recordOf("Min").module, b);

    // Back to the search: the reference host, once loaded, is found by its file name.
    SetQLRTModule(nullptr);
    void* qlrt = load(QL_QLRT);
    EXPECT_EQ(ql::host::Min(-4, 9), -4);
    EXPECT_EQ(recordOf("Min").module, ql::host::findHostModule());
    EXPECT_NE(recordOf("Min").module, b);
    dlclose(qlrt);
}

} // namespace
