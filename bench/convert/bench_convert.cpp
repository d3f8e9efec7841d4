// Round trips of single values through the conversion entries (host data to a .NET handle and back, the
// handle freed by the flag), next to the raw runtime work underneath them: boxing or making the string, and
// allocating, reading and freeing a GC handle. The goal is each round trip within 5x its floor.
#include "qlrt.h"
#include "quorlan110.h"

#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>
#include <stdexcept>
#include <string>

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

// One value's round trip: DNConvertToDNType, then DNConvertToQLType with the free flag into a second slot.
template <typename Slot>
void roundTrip(benchmark::State& state, IqlTypeDescriptor* td, Slot in, bool disposeOut) {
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
    QLRTTypeRelease(td);
}

const std::string kHundred(100, 'q');

LStrHandle hostString(const std::string& text) {
    auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(text.size() + 4)));
    (*h)->cnt = static_cast<int32_t>(text.size());
    std::memcpy((*h)->str, text.data(), text.size());
    return h;
}

void BM_RoundTrip_Int32(benchmark::State& state) {
    roundTrip<int32_t>(state, QLRTTypeNew(QL_TYPE_I32, 0), 42, false);
}
void BM_RoundTrip_Double(benchmark::State& state) {
    roundTrip<double>(state, QLRTTypeNew(QL_TYPE_FLOAT64, 0), 0.1, false);
}
void BM_RoundTrip_String100(benchmark::State& state) {
    LStrHandle text = hostString(kHundred);
    roundTrip<LStrHandle>(state, QLRTTypeNew(QL_TYPE_STRING, 0), text, true);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
}
void BM_RoundTrip_Timestamp(benchmark::State& state) {
    roundTrip<ATime128>(state, QLRTTypeNewTimestamp(0), ATime128{0x1F9AE00000000000ull, 3155760000}, false);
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

} // namespace

BENCHMARK(BM_Floor_Int32);
BENCHMARK(BM_RoundTrip_Int32);
BENCHMARK(BM_Floor_Double);
BENCHMARK(BM_RoundTrip_Double);
BENCHMARK(BM_Floor_String100);
BENCHMARK(BM_RoundTrip_String100);
BENCHMARK(BM_Floor_Timestamp);
BENCHMARK(BM_RoundTrip_Timestamp);
BENCHMARK(BM_Context_TimestampZoneCalls);
BENCHMARK_MAIN();
