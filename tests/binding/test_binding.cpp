// Binding of host functions in a process that has no host module until a test loads one.
#include "platform/HostBinding.h"
#include "platform/HostFunctions.h"

#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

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
                "Fatal Error\nRAZORODA.ZAZ was not called from a Quorlan process.\n"
                "libquorlan110: no host runtime is loaded in this process\\. Link the program with one: the "
                "reference host\nlibqlrt\\.so \\(-lqlrt;");
}

// The process ends without its exit handlers: what the host wrote to a buffered stream must be out first.
TEST(BindingDeathTest, TheHostsBufferedOutputIsFlushedBeforeTheProcessEnds) {
    // A fixed name: the death test's child runs this body again and must write where the parent reads.
    const std::string path = testing::TempDir() + "ql-binding-flush-" + std::to_string(getuid());
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            FILE* out = std::fopen(path.c_str(), "w");
            std::setvbuf(out, nullptr, _IOFBF, 4096);
            std::fputs("written before the first host call\n", out);
            ql::host::MilliSecs();
        },
        testing::ExitedWithCode(1), "RAZORODA.ZAZ was not called");
    std::ifstream written(path);
    std::string line;
    std::getline(written, line);
    EXPECT_EQ(line, "written before the first host call");
    std::remove(path.c_str());
}

TEST(BindingDeathTest, AMissingFunctionIsNamedInTheSecondMessage) {
    EXPECT_EXIT(
        {
            SetQLRTModule(load(QL_FAKE_HOST_PARTIAL));
            ql::host::MilliSecs();
        },
        testing::ExitedWithCode(1), "Fatal Error\nRAZORODA.ZAZ could not locate \"MilliSecs\"\\.\n");
}

TEST(Binding, RecordsAreUnboundAtStart) {
    for (int i = 0; i < ql::host::kHostFunctionCount; ++i) {
        SCOPED_TRACE(ql::host::bindingRecords()[i].name);
        EXPECT_EQ(ql::host::bindingRecords()[i].address, nullptr);
        EXPECT_EQ(ql::host::bindingRecords()[i].module, nullptr);
    }
}

// Every stub, in list order, called as the function the named host defines under every name. The stub only
// passes the call on, so the function reached has exactly this type.
using NamedFunction = const char* (*)();
#define QL_STUB_AS_NAMED(name) reinterpret_cast<NamedFunction>(reinterpret_cast<void (*)()>(&ql::host::name)),
const NamedFunction kStubs[] = {QL_HOST_FUNCTIONS(QL_STUB_AS_NAMED)};
#undef QL_STUB_AS_NAMED
static_assert(std::size(kStubs) == ql::host::kHostFunctionCount);

TEST(Binding, StubIBindsRecordIAndReachesTheFunctionOfItsName) {
    void* named = load(QL_FAKE_HOST_NAMED);
    SetQLRTModule(named);
    ql::host::BindingRecord* records = ql::host::bindingRecords();
    for (int i = 0; i < ql::host::kHostFunctionCount; ++i) {
        SCOPED_TRACE(records[i].name);
        EXPECT_STREQ(kStubs[i](), records[i].name);
        EXPECT_EQ(records[i].module, named);
        EXPECT_EQ(records[i].address, dlsym(named, records[i].name));
        if (i + 1 < ql::host::kHostFunctionCount) {
            EXPECT_NE(records[i + 1].module, named) << "bound before its own stub was called";
        }
    }
    SetQLRTModule(nullptr); // the module stays loaded: a record must never hold a handle that could be reused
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
