// The object handle table: an id made and closed at once (the commonest pattern, and the one that brings a
// bucket back fastest), from one thread and from eight at once; a lookup of a live id and of a closed one;
// the same beside many live ids, where buckets keep objects in overflow runs; against the runtime's bare GC
// handle underneath.
#include "quorlan110.h"

#include "core/HandleTable.h"
#include "core/ObjectId.h"
#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include <benchmark/benchmark.h>
#include <mono/metadata/object.h>
#include <stdexcept>
#include <vector>

namespace {

MonoDomain* root() {
    static MonoDomain* const domain = [] {
        if (DllEnsureInit() != 0) throw std::runtime_error("runtime did not start");
        return ql::mono::ManagedRuntime::rootDomain();
    }();
    return domain;
}

// The one object every handle refers to, kept alive by a GC handle of its own.
MonoObject* object() {
    static const std::uint32_t keeper = [] {
        ql::mono::ManagedScope scope(root());
        return mono_gchandle_new(ql::mono::boxInt32(42), false);
    }();
    return mono_gchandle_get_target(keeper);
}

void BM_GcHandleFloor(benchmark::State& state) {
    ql::mono::ManagedScope scope(root());
    MonoObject* target = object();
    for (auto _ : state) {
        const std::uint32_t handle = mono_gchandle_new(target, false);
        benchmark::DoNotOptimize(handle);
        mono_gchandle_free(handle);
    }
}
BENCHMARK(BM_GcHandleFloor);
BENCHMARK(BM_GcHandleFloor)->Threads(8)->UseRealTime();

void BM_MakeAndClose(benchmark::State& state) {
    ql::mono::ManagedScope scope(root());
    MonoObject* target = object();
    for (auto _ : state) {
        ql::ObjectId id(target);
        benchmark::DoNotOptimize(id.ToNative());
        id.Finalize();
    }
}
BENCHMARK(BM_MakeAndClose);
BENCHMARK(BM_MakeAndClose)->Threads(8)->UseRealTime();

void BM_TargetOfLiveId(benchmark::State& state) {
    ql::mono::ManagedScope scope(root());
    ql::ObjectId id(object());
    for (auto _ : state)
        benchmark::DoNotOptimize(id.Target());
    id.Finalize();
}
BENCHMARK(BM_TargetOfLiveId);
BENCHMARK(BM_TargetOfLiveId)->Threads(8)->UseRealTime();

// The table's answer only: the error a host gets for it is the runtime's exception machinery.
void BM_StatusOfClosedId(benchmark::State& state) {
    ql::mono::ManagedScope scope(root());
    ql::ObjectId id(object());
    id.Finalize();
    for (auto _ : state) {
        MonoObject* target = nullptr;
        benchmark::DoNotOptimize(ql::HandleTable::instance().target(id.ToNative(), target));
    }
}
BENCHMARK(BM_StatusOfClosedId);

// Ids kept open from first use on, more than the buckets hold in their own lines: the benchmarks below run
// last, so the ones above see a table with few live ids.
constexpr int kManyLive = 20000;
const std::vector<ql::ObjectId>& manyLive() {
    static const std::vector<ql::ObjectId> ids = [] {
        ql::mono::ManagedScope scope(root());
        std::vector<ql::ObjectId> made;
        for (int i = 0; i < kManyLive; ++i)
            made.emplace_back(object());
        return made;
    }();
    return ids;
}

void BM_MakeAndCloseBesideManyLive(benchmark::State& state) {
    manyLive();
    BM_MakeAndClose(state);
}
BENCHMARK(BM_MakeAndCloseBesideManyLive);
BENCHMARK(BM_MakeAndCloseBesideManyLive)->Threads(8)->UseRealTime();

// The last id made, in a bucket that was full in its own line.
void BM_TargetOfLiveIdBesideManyLive(benchmark::State& state) {
    ql::mono::ManagedScope scope(root());
    const ql::ObjectId id = manyLive().back();
    for (auto _ : state)
        benchmark::DoNotOptimize(id.Target());
}
BENCHMARK(BM_TargetOfLiveIdBesideManyLive);

void BM_StatusOfClosedIdBesideManyLive(benchmark::State& state) {
    ql::mono::ManagedScope scope(root());
    manyLive();
    ql::ObjectId id(object());
    id.Finalize();
    for (auto _ : state) {
        MonoObject* target = nullptr;
        benchmark::DoNotOptimize(ql::HandleTable::instance().target(id.ToNative(), target));
    }
}
BENCHMARK(BM_StatusOfClosedIdBesideManyLive);

} // namespace

BENCHMARK_MAIN();
