// Round trips of single values through the conversion entries (host data to a .NET handle and back, the
// handle freed by the flag), next to the raw runtime work underneath them: boxing or making the string, and
// allocating, reading and freeing a GC handle. The goal is each round trip within 5x its floor.
//
// Timestamps beside the Int32 round trip (goal: within 1.5x in any zone; run under TZ=...): one instant
// again and again, one a minute through a day, and instants scattered over centuries, where nothing kept
// for one serves the next.
//
// Compound data, in the same run:
// - 1,000,000 doubles (8 MB) into a .NET Double[] and back, each direction beside allocating a fresh host
//   block and copying the same 8 MB into it (goal: at least half that bandwidth); 900 doubles (within the
//   runtime's small-object limit) and 10,000 doubles (above it) the same way, beside a fresh managed array
//   and one copy;
// - a 1000 x 1000 Int32[,] both ways, per element beside its floor, mono_array_new_full and one copy into
//   .NET, a fresh host block and one copy back (goal: 5 ns per element each way), and beside the managed
//   Array.SetValue/GetValue loops over the same array that an element-by-element conversion would make;
// - a cluster of (int32, string, double) round trip beside the three scalar round trips it is made of.
#include "qlrt.h"
#include "quorlan110.h"

#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/object.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QLAppDomainSetup& table() {
    static const QLAppDomainSetup setup = [] {
        QLAppDomainSetup s{};
        // As a host that names its run-time module: host functions are then not searched for on each call.
        if (std::getenv("QL_BENCH_ANNOUNCE")) SetQLRTModule(dlopen("libqlrt.so", RTLD_LAZY | RTLD_NOLOAD));
        if (DllEnsureInit() != 0) throw std::runtime_error("runtime did not start");
        QLServer* server = QLCreateServer(nullptr, nullptr);
        if (!server || QLInitializeServer(server, 1, &s, nullptr) != 0) throw std::runtime_error("no server");
        return s;
    }();
    return setup;
}

struct TdOwner {
    explicit TdOwner(IqlTypeDescriptor* made) : td(made) {
        if (!td) throw std::runtime_error("the host made no descriptor");
    }
    ~TdOwner() { QLRTTypeRelease(td); }
    TdOwner(const TdOwner&) = delete;
    TdOwner& operator=(const TdOwner&) = delete;
    IqlTypeDescriptor* td;
};

// One value's round trip: DNConvertToDNType, then DNConvertToQLType with the free flag into a second slot.
template <typename Slot>
void roundTrip(benchmark::State& state, const TdOwner& descriptor, Slot in, bool disposeOut) {
    IqlTypeDescriptor* td = descriptor.td;
    const QLAppDomainSetup& t = table();
    for (auto _ : state) {
        int32_t id = 0;
        Slot out{};
        if (t.DNConvertToDNType(&in, td, nullptr, nullptr, &id, nullptr) != 0 ||
            t.DNConvertToQLType(&id, &out, td, 1, nullptr) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        if (disposeOut) td->lpVtbl->DisposeData(td, &out, reinterpret_cast<uint8_t*>(&out) + sizeof out);
    }
}

const std::string kHundred(100, 'q');

LStrHandle hostString(const std::string& text) {
    auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(text.size() + 4)));
    (*h)->cnt = static_cast<int32_t>(text.size());
    std::memcpy((*h)->str, text.data(), text.size());
    return h;
}

void BM_RoundTrip_Int32(benchmark::State& state) {
    roundTrip<int32_t>(state, TdOwner(QLRTTypeNew(QL_TYPE_I32, 0)), 42, false);
}
void BM_RoundTrip_Double(benchmark::State& state) {
    roundTrip<double>(state, TdOwner(QLRTTypeNew(QL_TYPE_FLOAT64, 0)), 0.1, false);
}
void BM_RoundTrip_String100(benchmark::State& state) {
    LStrHandle text = hostString(kHundred);
    roundTrip<LStrHandle>(state, TdOwner(QLRTTypeNew(QL_TYPE_STRING, 0)), text, true);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
}
void BM_RoundTrip_Timestamp(benchmark::State& state) {
    roundTrip<ATime128>(state, TdOwner(QLRTTypeNewTimestamp(0)), ATime128{0x1F9AE00000000000ull, 3155760000},
                        false);
}

// Timestamps that differ from one call to the next: `count` instants `step` seconds apart from 2004-01-01,
// taken in turn.
void timestampSeries(benchmark::State& state, std::int64_t count, std::int64_t step) {
    TdOwner descriptor(QLRTTypeNewTimestamp(0));
    IqlTypeDescriptor* td = descriptor.td;
    const QLAppDomainSetup& t = table();
    std::vector<ATime128> instants;
    for (std::int64_t i = 0; i < count; ++i)
        instants.push_back(ATime128{0x1F9AE00000000000ull, 3155760000 + i * step});
    std::size_t next = 0;
    for (auto _ : state) {
        ATime128 in = instants[next];
        next = next + 1 == instants.size() ? 0 : next + 1;
        int32_t id = 0;
        ATime128 out{};
        if (t.DNConvertToDNType(&in, td, nullptr, nullptr, &id, nullptr) != 0 ||
            t.DNConvertToQLType(&id, &out, td, 1, nullptr) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}
void BM_RoundTrip_TimestampEachMinuteOfADay(benchmark::State& state) {
    timestampSeries(state, 24 * 60, 60);
}
// 997 instants about 73 days apart: three centuries, every hour visited once per pass.
void BM_RoundTrip_TimestampScattered(benchmark::State& state) {
    timestampSeries(state, 997, 6'311'999);
}

// The floors, in the default domain on this thread, as an entry call would be.
template <typename Make> void floor(benchmark::State& state, Make make) {
    table();
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    for (auto _ : state) {
        MonoObject* object = make();
        const uint32_t handle = mono_gchandle_new(object, false);
        benchmark::DoNotOptimize(mono_gchandle_get_target(handle));
        mono_gchandle_free(handle);
    }
}

void BM_Floor_Int32(benchmark::State& state) {
    floor(state, [] {
        int32_t v = 42;
        return mono_value_box(mono_domain_get(), mono_get_int32_class(), &v);
    });
}
void BM_Floor_Double(benchmark::State& state) {
    floor(state, [] {
        double v = 0.1;
        return mono_value_box(mono_domain_get(), mono_get_double_class(), &v);
    });
}
void BM_Floor_String100(benchmark::State& state) {
    floor(state, [] {
        return reinterpret_cast<MonoObject*>(
            mono_string_new_len(mono_domain_get(), kHundred.data(), static_cast<unsigned>(kHundred.size())));
    });
}
void BM_Floor_Timestamp(benchmark::State& state) {
    MonoClass* dateTime = nullptr;
    {
        table();
        ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
        dateTime = mono_class_from_name(mono_get_corlib(), "System", "DateTime");
    }
    floor(state, [dateTime] {
        int64_t ticks = 632089152001234567;
        return mono_value_box(mono_domain_get(), dateTime, &ticks);
    });
}

// Context for the timestamp: the runtime's own file-time calls that the conversion makes (local time both
// ways), on top of the floor.
void BM_Context_TimestampZoneCalls(benchmark::State& state) {
    table();
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    MonoClass* dateTime = mono_class_from_name(mono_get_corlib(), "System", "DateTime");
    MonoMethod* fromFileTime = mono_class_get_method_from_name(dateTime, "FromFileTime", 1);
    MonoMethod* toFileTime = mono_class_get_method_from_name(dateTime, "ToFileTime", 0);
    for (auto _ : state) {
        int64_t fileTime = 127173888001234567;
        void* args[] = {&fileTime};
        MonoObject* exception = nullptr;
        MonoObject* local = mono_runtime_invoke(fromFileTime, nullptr, args, &exception);
        benchmark::DoNotOptimize(
            mono_runtime_invoke(toFileTime, mono_object_unbox(local), nullptr, &exception));
    }
}

// ---- Compound data --------------------------------------------------------------------------------------

// A host array of int32 or double (natural rule) with the given sizes, the elements from `fill`.
struct HostArray {
    HostArray(int32_t elementCode, std::vector<int32_t> dims)
        : element(QLRTTypeNew(elementCode, QLRT_ALIGN_NATURAL)),
          array(QLRTTypeNewArray(element.td, static_cast<int32_t>(dims.size()), 0, 0, QLRT_ALIGN_NATURAL)) {
        if (QLRTArrayNew(array.td, dims.data(), &handle) != 0) throw std::runtime_error("no host array");
        const std::vector<int32_t> first(dims.size(), 0);
        elements = static_cast<uint8_t*>(QLRTArrayElement(handle, array.td, first.data()));
    }
    ~HostArray() { DSDisposeHandle(handle); }
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;
    TdOwner element, array;
    UHandle handle = nullptr;
    uint8_t* elements = nullptr;
};

constexpr int32_t kMillion = 1000000;
constexpr int32_t kGridSide = 1000;

HostArray& doubles(int32_t count) {
    static std::map<int32_t, std::unique_ptr<HostArray>> made;
    std::unique_ptr<HostArray>& array = made[count];
    if (!array) {
        array = std::make_unique<HostArray>(QL_TYPE_FLOAT64, std::vector<int32_t>{count});
        auto* values = reinterpret_cast<double*>(array->elements);
        for (int32_t i = 0; i < count; ++i)
            values[i] = i * 0.5;
    }
    return *array;
}

HostArray& millionDoubles() {
    return doubles(kMillion);
}

HostArray& int32Grid() {
    static HostArray grid(QL_TYPE_I32, {kGridSide, kGridSide});
    static const bool filled = [] {
        auto* values = reinterpret_cast<int32_t*>(grid.elements);
        for (int32_t i = 0; i < kGridSide * kGridSide; ++i)
            values[i] = i;
        return true;
    }();
    (void)filled;
    return grid;
}

int32_t toDotnet(HostArray& array) {
    int32_t id = 0;
    if (table().DNConvertToDNType(&array.handle, array.array.td, nullptr, nullptr, &id, nullptr) != 0)
        throw std::runtime_error("the array did not convert to .NET");
    return id;
}

void elementCounter(benchmark::State& state, int64_t elements) {
    // Seconds per element, printed with an SI prefix ("250n" is 250 ns).
    state.counters["per_element"] =
        benchmark::Counter(static_cast<double>(elements),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void toDotnetLoop(benchmark::State& state, HostArray& array) {
    for (auto _ : state) {
        const int32_t id = toDotnet(array);
        benchmark::DoNotOptimize(id);
        table().DNCloseInstance(id, 0);
    }
}

void toHostLoop(benchmark::State& state, HostArray& array) {
    int32_t id = toDotnet(array);
    for (auto _ : state) {
        UHandle out = nullptr;
        if (table().DNConvertToQLType(&id, &out, array.array.td, 0, nullptr) != 0) {
            state.SkipWithError("the array did not convert to the host");
            break;
        }
        benchmark::DoNotOptimize(*out);
        DSDisposeHandle(out);
    }
    table().DNCloseInstance(id, 0);
}

void BM_Array_Doubles1M_ToDotnet(benchmark::State& state) {
    toDotnetLoop(state, millionDoubles());
    state.SetBytesProcessed(state.iterations() * int64_t{kMillion} * 8);
}
void BM_Array_Doubles1M_ToHost(benchmark::State& state) {
    toHostLoop(state, millionDoubles());
    state.SetBytesProcessed(state.iterations() * int64_t{kMillion} * 8);
}

// The floor of both directions: a fresh zeroed host block of the array's size, the 8 MB copied in, freed.
void BM_Floor_HostBlockMemcpy8MB(benchmark::State& state) {
    HostArray& doubles = millionDoubles();
    uint32_t size = 0;
    QLRTGetHandleSize(doubles.handle, &size);
    const std::ptrdiff_t offset = doubles.elements - *doubles.handle;
    for (auto _ : state) {
        UHandle block = DSNewHClr(size);
        std::memcpy(*block + offset, doubles.elements, std::size_t{kMillion} * 8);
        benchmark::DoNotOptimize(*block);
        DSDisposeHandle(block);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kMillion} * 8);
}

// Context for the way into .NET: a fresh managed Double[] of the same length and the 8 MB copied in.
void BM_Context_ManagedArrayMemcpy8MB(benchmark::State& state) {
    table();
    HostArray& doubles = millionDoubles();
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    for (auto _ : state) {
        MonoArray* array = mono_array_new(mono_domain_get(), mono_get_double_class(), kMillion);
        std::memcpy(mono_array_addr_with_size(array, 8, 0), doubles.elements, std::size_t{kMillion} * 8);
        benchmark::DoNotOptimize(array);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kMillion} * 8);
}

// 900 doubles (7,200 bytes: the nursery) and 10,000 (80,000 bytes: the large-object space), each way, beside
// a fresh managed Double[] of the length and one copy.
void BM_Array_Doubles_ToDotnet(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    toDotnetLoop(state, doubles(count));
    state.SetBytesProcessed(state.iterations() * int64_t{count} * 8);
}
void BM_Array_Doubles_ToHost(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    toHostLoop(state, doubles(count));
    state.SetBytesProcessed(state.iterations() * int64_t{count} * 8);
}
void BM_Floor_Doubles_ManagedArrayMemcpy(benchmark::State& state) {
    table();
    const auto count = static_cast<int32_t>(state.range(0));
    HostArray& values = doubles(count);
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    for (auto _ : state) {
        MonoArray* array = mono_array_new(mono_domain_get(), mono_get_double_class(), count);
        std::memcpy(mono_array_addr_with_size(array, 8, 0), values.elements, std::size_t(count) * 8);
        benchmark::DoNotOptimize(array);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{count} * 8);
}
void BM_Floor_Doubles_HostBlockMemcpy(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    HostArray& values = doubles(count);
    uint32_t size = 0;
    QLRTGetHandleSize(values.handle, &size);
    const std::ptrdiff_t offset = values.elements - *values.handle;
    for (auto _ : state) {
        UHandle block = DSNewHClr(size);
        std::memcpy(*block + offset, values.elements, std::size_t(count) * 8);
        benchmark::DoNotOptimize(*block);
        DSDisposeHandle(block);
    }
    state.SetBytesProcessed(state.iterations() * int64_t{count} * 8);
}

// The grid's floors: the runtime's own making of an Int32[1000,1000] and one copy of the 4 MB into it; a
// fresh host block of the grid's size and one copy into that.
void BM_Floor_Int32Grid_NewFullMemcpy(benchmark::State& state) {
    table();
    HostArray& grid = int32Grid();
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    MonoClass* gridClass = mono_array_class_get(mono_get_int32_class(), 2);
    for (auto _ : state) {
        uintptr_t lengths[] = {kGridSide, kGridSide};
        MonoArray* array = mono_array_new_full(mono_domain_get(), gridClass, lengths, nullptr);
        std::memcpy(mono_array_addr_with_size(array, 4, 0), grid.elements,
                    std::size_t{kGridSide} * kGridSide * 4);
        benchmark::DoNotOptimize(array);
    }
    elementCounter(state, int64_t{kGridSide} * kGridSide);
}
void BM_Floor_Int32Grid_HostBlockMemcpy(benchmark::State& state) {
    HostArray& grid = int32Grid();
    uint32_t size = 0;
    QLRTGetHandleSize(grid.handle, &size);
    const std::ptrdiff_t offset = grid.elements - *grid.handle;
    for (auto _ : state) {
        UHandle block = DSNewHClr(size);
        std::memcpy(*block + offset, grid.elements, std::size_t{kGridSide} * kGridSide * 4);
        benchmark::DoNotOptimize(*block);
        DSDisposeHandle(block);
    }
    elementCounter(state, int64_t{kGridSide} * kGridSide);
}

void BM_Array_Int32Grid_ToDotnet(benchmark::State& state) {
    toDotnetLoop(state, int32Grid());
    elementCounter(state, int64_t{kGridSide} * kGridSide);
}
void BM_Array_Int32Grid_ToHost(benchmark::State& state) {
    toHostLoop(state, int32Grid());
    elementCounter(state, int64_t{kGridSide} * kGridSide);
}

// The managed loops of ConvertManaged.cs over one Int32[,] made there.
void managedGrid(benchmark::State& state, const char* method) {
    table();
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    MonoAssembly* assembly = mono_domain_assembly_open(mono_domain_get(), QL_CONVERT_MANAGED_DLL);
    if (!assembly) throw std::runtime_error("ConvertManaged.dll did not load");
    MonoClass* klass = mono_class_from_name(mono_assembly_get_image(assembly), "", "ConvertManaged");
    MonoMethod* make = mono_class_get_method_from_name(klass, "MakeGrid", 2);
    MonoMethod* loop = mono_class_get_method_from_name(klass, method, 1);
    MonoObject* exception = nullptr;
    int32_t rows = kGridSide, columns = kGridSide;
    void* sizes[] = {&rows, &columns};
    const uint32_t grid = mono_gchandle_new(mono_runtime_invoke(make, nullptr, sizes, &exception), false);
    for (auto _ : state) {
        void* args[] = {mono_gchandle_get_target(grid)};
        benchmark::DoNotOptimize(mono_runtime_invoke(loop, nullptr, args, &exception));
        if (exception) {
            state.SkipWithError("the managed loop threw");
            break;
        }
    }
    mono_gchandle_free(grid);
    elementCounter(state, int64_t{kGridSide} * kGridSide);
}

void BM_Managed_Int32Grid_SetValueIndexArray(benchmark::State& state) {
    managedGrid(state, "SetAllByIndexArray");
}
void BM_Managed_Int32Grid_GetValueIndexArray(benchmark::State& state) {
    managedGrid(state, "GetAllByIndexArray");
}
void BM_Managed_Int32Grid_SetValueTwoIndices(benchmark::State& state) {
    managedGrid(state, "SetAllByTwoIndices");
}
void BM_Managed_Int32Grid_GetValueTwoIndices(benchmark::State& state) {
    managedGrid(state, "GetAllByTwoIndices");
}

// A cluster of (int32, string, double) holding 42, the 100-character string and 0.1 (natural rule).
struct ThreeScalars {
    ThreeScalars()
        : i32(QLRTTypeNew(QL_TYPE_I32, 0)), string(QLRTTypeNew(QL_TYPE_STRING, 0)),
          f64(QLRTTypeNew(QL_TYPE_FLOAT64, 0)), cluster(makeCluster(i32.td, string.td, f64.td)) {}
    static IqlTypeDescriptor* makeCluster(IqlTypeDescriptor* a, IqlTypeDescriptor* b, IqlTypeDescriptor* c) {
        IqlTypeDescriptor* parts[] = {a, b, c};
        return QLRTTypeNewCluster(3, parts, 0);
    }
    TdOwner i32, string, f64, cluster;
};

struct alignas(8) ClusterSlot {
    int32_t number;
    LStrHandle text;
    double real;
};

void BM_RoundTrip_ClusterInt32StringDouble(benchmark::State& state) {
    ThreeScalars types;
    int32_t size = 0;
    types.cluster.td->lpVtbl->GetDataSize(types.cluster.td, &size);
    if (size != sizeof(ClusterSlot)) {
        state.SkipWithError("the cluster's layout is not ClusterSlot's");
        return;
    }
    ClusterSlot in{42, hostString(kHundred), 0.1};
    const QLAppDomainSetup& t = table();
    for (auto _ : state) {
        int32_t id = 0;
        ClusterSlot out{};
        if (t.DNConvertToDNType(&in, types.cluster.td, nullptr, nullptr, &id, nullptr) != 0 ||
            t.DNConvertToQLType(&id, &out, types.cluster.td, 1, nullptr) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        types.cluster.td->lpVtbl->DisposeData(types.cluster.td, &out, &out + 1);
    }
    DSDisposeHandle(reinterpret_cast<UHandle>(in.text));
}

// The cluster's three elements as three scalar round trips, one after another in each iteration.
void BM_RoundTrip_ThreeScalarsInt32StringDouble(benchmark::State& state) {
    ThreeScalars types;
    int32_t number = 42;
    LStrHandle text = hostString(kHundred);
    double real = 0.1;
    const QLAppDomainSetup& t = table();
    for (auto _ : state) {
        int32_t ids[3] = {};
        int32_t outNumber = 0;
        LStrHandle outText = nullptr;
        double outReal = 0;
        if (t.DNConvertToDNType(&number, types.i32.td, nullptr, nullptr, &ids[0], nullptr) != 0 ||
            t.DNConvertToQLType(&ids[0], &outNumber, types.i32.td, 1, nullptr) != 0 ||
            t.DNConvertToDNType(&text, types.string.td, nullptr, nullptr, &ids[1], nullptr) != 0 ||
            t.DNConvertToQLType(&ids[1], &outText, types.string.td, 1, nullptr) != 0 ||
            t.DNConvertToDNType(&real, types.f64.td, nullptr, nullptr, &ids[2], nullptr) != 0 ||
            t.DNConvertToQLType(&ids[2], &outReal, types.f64.td, 1, nullptr) != 0) {
            state.SkipWithError("conversion failed");
            break;
        }
        benchmark::DoNotOptimize(outNumber);
        benchmark::DoNotOptimize(outReal);
        types.string.td->lpVtbl->DisposeData(types.string.td, &outText, &outText + 1);
    }
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
}

} // namespace

BENCHMARK(BM_Floor_Int32);
BENCHMARK(BM_RoundTrip_Int32);
BENCHMARK(BM_Floor_Double);
BENCHMARK(BM_RoundTrip_Double);
BENCHMARK(BM_Floor_String100);
BENCHMARK(BM_RoundTrip_String100);
BENCHMARK(BM_Floor_Timestamp);
BENCHMARK(BM_RoundTrip_Timestamp);
BENCHMARK(BM_RoundTrip_TimestampEachMinuteOfADay);
BENCHMARK(BM_RoundTrip_TimestampScattered);
BENCHMARK(BM_Context_TimestampZoneCalls);
BENCHMARK(BM_Floor_HostBlockMemcpy8MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Context_ManagedArrayMemcpy8MB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Array_Doubles1M_ToDotnet)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Array_Doubles1M_ToHost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Floor_Doubles_ManagedArrayMemcpy)->Arg(900)->Arg(10000);
BENCHMARK(BM_Array_Doubles_ToDotnet)->Arg(900)->Arg(10000);
BENCHMARK(BM_Floor_Doubles_HostBlockMemcpy)->Arg(900)->Arg(10000);
BENCHMARK(BM_Array_Doubles_ToHost)->Arg(900)->Arg(10000);
BENCHMARK(BM_Managed_Int32Grid_SetValueIndexArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Managed_Int32Grid_SetValueTwoIndices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Int32Grid_NewFullMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Array_Int32Grid_ToDotnet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Managed_Int32Grid_GetValueIndexArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Managed_Int32Grid_GetValueTwoIndices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Int32Grid_HostBlockMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Array_Int32Grid_ToHost)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoundTrip_ThreeScalarsInt32StringDouble);
BENCHMARK(BM_RoundTrip_ClusterInt32StringDouble);
BENCHMARK_MAIN();
