// The cost of crossing an entry point: bound stub, call gate, domain scope and reply adapter, against the
// bare managed call underneath; the crossing alone, into an entry that answers at once; and the cost of a
// failure's translation, trace and error text.
#include "LibraryFixture.h"

#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"
#include "reflect/DNObjUtils.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

namespace {

void BM_VersionEntryRoundTrip(benchmark::State& state) {
    const auto& table = qltest::defaultTable();
    for (auto _ : state) {
        char16_t* version = nullptr;
        benchmark::DoNotOptimize(table.DNGetCLRVersion(&version));
        table.DNFreeCLRVersion(&version);
    }
}
BENCHMARK(BM_VersionEntryRoundTrip);

// The floor: the same managed work and allocation without the entry machinery.
void BM_VersionManagedFloor(benchmark::State& state) {
    qltest::defaultTable();
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    static const ql::mono::Method kVersion{"mscorlib", "System", "Environment", "get_Version()"};
    for (auto _ : state) {
        auto text = ql::mono::toStringOf(kVersion.call(nullptr));
        char16_t* copy = ql::DNObjUtils::ToUnicodeString(std::u16string_view(*text));
        benchmark::DoNotOptimize(copy);
        ql::DNObjUtils::FreeUnicodeString(copy);
    }
}
BENCHMARK(BM_VersionManagedFloor);

// The crossing alone: into the server's entry and straight back (handle 0 is no object to close).
void BM_CrossingOnly(benchmark::State& state) {
    const auto& table = qltest::defaultTable();
    for (auto _ : state)
        benchmark::DoNotOptimize(table.DNCloseInstance(0, 0));
}
BENCHMARK(BM_CrossingOnly);

// A failing entry with a text reply: translation, trace line and host string.
void BM_FailingEntryWithText(benchmark::State& state) {
    const auto& table = qltest::defaultTable();
    LStrHandle text = nullptr;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            table.DNRegisterEvent(1, nullptr, u"T", 0, 0, 0, u"E", nullptr, nullptr, nullptr, &text));
    }
    qltest::dispose(text);
}
BENCHMARK(BM_FailingEntryWithText);

// A host call through its stub, with the host module found by the search, and announced.
void BM_HostCallBySearch(benchmark::State& state) {
    SetQLRTModule(nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(ql::host::Min(static_cast<int32_t>(state.iterations()), 3));
}
BENCHMARK(BM_HostCallBySearch);

void BM_HostCallAnnounced(benchmark::State& state) {
    SetQLRTModule(dlopen("libqlrt.so", RTLD_LAZY | RTLD_NOLOAD));
    for (auto _ : state)
        benchmark::DoNotOptimize(ql::host::Min(static_cast<int32_t>(state.iterations()), 3));
    SetQLRTModule(nullptr);
}
BENCHMARK(BM_HostCallAnnounced);

} // namespace

BENCHMARK_MAIN();
