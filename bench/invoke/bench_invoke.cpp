// Host calls through the object entry points, each against the platform's own way of doing the same work in
// the same process:
//   - static Math.Max(int, int) as a host makes it (both arguments converted in, DNInvokeMethod, the result
//     converted out with the free flag, both argument handles closed) against MethodInfo.Invoke with boxed
//     arguments; goal at most 2x;
//   - the object runtime's own part of that call, below the entry point, with the parameter types as a fresh
//     System.Type[] (as the entry passes them) and as the runtime's identities (nothing made on a hit);
//   - an instance property get (StringBuilder.Length) and an instance call with a string argument
//     (String.Contains), against PropertyInfo.GetValue and MethodInfo.Invoke;
//   - a call marshalled to a form's UI thread against Control.Invoke of an empty delegate from the same
//     thread; goal at most 1.5x. The form needs a display: run under xvfb-run.
// The managed loops run inside managed code, n calls an iteration. Every benchmark reports its time per call
// in the "per_call" counter (wall-clock time: the UI calls wait for another thread): compare that column.
#include "qlrt.h"
#include "quorlan110.h"

#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include "core/ObjectId.h"
#include "entry/CrossDomainServer.h"
#include "entry/DomainState.h"
#include "runtime/DNRuntime.h"
#include "runtime/MemberLookup.h"

#include <array>
#include <mono/metadata/reflection.h>
#include <span>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <mono/metadata/assembly.h>
#include <stdexcept>
#include <string>

namespace {

const QLAppDomainSetup& table() {
    static const QLAppDomainSetup setup = [] {
        QLAppDomainSetup s{};
        if (DllEnsureInit() != 0) throw std::runtime_error("runtime did not start");
        QLServer* server = QLCreateServer(nullptr, nullptr);
        if (!server || QLInitializeServer(server, 1, &s, nullptr) != 0) throw std::runtime_error("no server");
        return s;
    }();
    return setup;
}

char16_t kMscorlibName[] = u"mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
QLAssembly kMscorlib{kMscorlibName, nullptr};

// The benchmark's own assembly, as the host names it: display name and path.
QLAssembly& benchAssembly() {
    static std::u16string path, name;
    static QLAssembly record = [] {
        for (const char* c = QL_INVOKE_MANAGED_DLL; *c; ++c)
            path += static_cast<char16_t>(*c);
        char16_t* bstr = nullptr;
        if (table().DNLookupAssemblyName(path.c_str(), &bstr, nullptr) != 0)
            throw std::runtime_error("InvokeManaged.dll is not readable");
        name = bstr;
        QLFreeBSTR(bstr);
        return QLAssembly{name.data(), path.data()};
    }();
    return record;
}

struct Descriptor {
    explicit Descriptor(int32_t code) : td(QLRTTypeNew(code, QLRT_ALIGN_NATURAL)) {}
    ~Descriptor() { QLRTTypeRelease(td); }
    IqlTypeDescriptor* td;
};

LStrHandle hostString(const char* text) {
    const auto n = std::strlen(text);
    auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(n + 4)));
    (*h)->cnt = static_cast<int32_t>(n);
    std::memcpy((*h)->str, text, n);
    return h;
}

bool failed(benchmark::State& state, const char* what, int32_t code) {
    if (code == 0) return false;
    state.SkipWithError((std::string(what) + " failed with code " + std::to_string(code)).c_str());
    return true;
}

// Seconds per call, for `calls` calls an iteration.
void perCall(benchmark::State& state, int32_t calls) {
    state.counters["per_call"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
}

void BM_HostStaticMax(benchmark::State& state) {
    const QLAppDomainSetup& t = table();
    Descriptor i32(QL_TYPE_I32);
    QLAssembly* types[3] = {&kMscorlib, &kMscorlib, &kMscorlib};
    const char16_t* names[3] = {u"System.Int32", u"System.Int32", u"System.Int32"};
    int32_t flags[3] = {QL_PARAM_OUT, QL_PARAM_IN, QL_PARAM_IN};
    int32_t a = 3, b = 7;
    for (auto _ : state) {
        int32_t data[3] = {0, 0, 0};
        int32_t result = 0;
        if (failed(state, "DNConvertToDNType",
                   t.DNConvertToDNType(&a, i32.td, nullptr, nullptr, &data[1], nullptr)) ||
            failed(state, "DNConvertToDNType",
                   t.DNConvertToDNType(&b, i32.td, nullptr, nullptr, &data[2], nullptr)))
            break;
        const int32_t first = data[1], second = data[2];
        if (failed(state, "DNInvokeMethod",
                   t.DNInvokeMethod(1, &kMscorlib, u"System.Math", 0, u"Max", 3, types, names, flags, data,
                                    nullptr)) ||
            failed(state, "DNConvertToQLType", t.DNConvertToQLType(&data[0], &result, i32.td, 1, nullptr)))
            break;
        t.DNCloseInstance(first, 0);
        t.DNCloseInstance(second, 0);
        benchmark::DoNotOptimize(result);
    }
    perCall(state, 1);
}
BENCHMARK(BM_HostStaticMax)->UseRealTime();

// The call alone, arguments converted once: where the full host call's time goes.
void BM_HostStaticMaxInvokeOnly(benchmark::State& state) {
    const QLAppDomainSetup& t = table();
    Descriptor i32(QL_TYPE_I32);
    QLAssembly* types[3] = {&kMscorlib, &kMscorlib, &kMscorlib};
    const char16_t* names[3] = {u"System.Int32", u"System.Int32", u"System.Int32"};
    int32_t flags[3] = {QL_PARAM_OUT, QL_PARAM_IN, QL_PARAM_IN};
    int32_t a = 3, b = 7, first = 0, second = 0;
    if (failed(state, "DNConvertToDNType",
               t.DNConvertToDNType(&a, i32.td, nullptr, nullptr, &first, nullptr)) ||
        failed(state, "DNConvertToDNType",
               t.DNConvertToDNType(&b, i32.td, nullptr, nullptr, &second, nullptr)))
        return;
    for (auto _ : state) {
        int32_t data[3] = {0, first, second};
        if (failed(state, "DNInvokeMethod",
                   t.DNInvokeMethod(1, &kMscorlib, u"System.Math", 0, u"Max", 3, types, names, flags, data,
                                    nullptr)))
            break;
        t.DNCloseInstance(data[0], 0);
    }
    t.DNCloseInstance(first, 0);
    t.DNCloseInstance(second, 0);
    perCall(state, 1);
}
BENCHMARK(BM_HostStaticMaxInvokeOnly)->UseRealTime();

// Math.Max(3, 7) through DNRuntime::InvokeMethod in the root domain, the types given by `typesOf`.
template <typename Types> void runtimeMax(benchmark::State& state, Types typesOf) {
    table(); // the server of the root domain exists
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    ql::DNRuntime& runtime = *ql::DomainState::of(scope.domain()).instance.load()->runtime();
    MonoObject* math = ql::mono::typeObject(ql::mono::frameworkClass("mscorlib", "System", "Math"));
    MonoClass* int32 = mono_get_int32_class();
    MonoObject* intType = ql::mono::typeObject(int32);
    int32_t a = 3, b = 7;
    const ql::ObjectId first(mono_value_box(scope.domain(), int32, &a));
    const ql::ObjectId second(mono_value_box(scope.domain(), int32, &b));
    const std::array<int32_t, 3> flags{QL_PARAM_OUT, QL_PARAM_IN, QL_PARAM_IN};
    for (auto _ : state) {
        std::array<ql::ObjectId, 3> handles{ql::ObjectId::Zero, first, second};
        typesOf(runtime, math, intType, flags, handles);
        ql::ObjectId(handles[0]).Finalize();
    }
    ql::ObjectId(first).Finalize();
    ql::ObjectId(second).Finalize();
    perCall(state, 1);
}

void BM_RuntimeStaticMaxByTypeArray(benchmark::State& state) {
    runtimeMax(state, [](ql::DNRuntime& runtime, MonoObject* math, MonoObject* intType, const auto& flags,
                         auto& handles) {
        MonoArray* types = ql::MemberLookup::newTypeArray(3);
        for (std::size_t i = 0; i < 3; ++i)
            mono_array_setref(types, i, intType);
        runtime.InvokeMethod(1, math, ql::ObjectId::Zero, u"Max", types, flags, handles);
    });
}
BENCHMARK(BM_RuntimeStaticMaxByTypeArray)->UseRealTime();

void BM_RuntimeStaticMaxByIdentities(benchmark::State& state) {
    runtimeMax(state, [](ql::DNRuntime& runtime, MonoObject* math, MonoObject* intType, const auto& flags,
                         auto& handles) {
        static MonoType* const int32 =
            mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(intType));
        const std::array<MonoType*, 3> types{int32, int32, int32};
        runtime.InvokeMethod(1, math, ql::ObjectId::Zero, u"Max", std::span<MonoType* const>(types), flags,
                             handles);
    });
}
BENCHMARK(BM_RuntimeStaticMaxByIdentities)->UseRealTime();

// ---- The managed counterparts ------------------------------------------------------------------------

MonoMethod* floorMethod(const char* signature) {
    benchAssembly(); // the host calls load it into the domain the same way
    MonoAssembly* assembly =
        mono_domain_assembly_open(ql::mono::ManagedRuntime::rootDomain(), QL_INVOKE_MANAGED_DLL);
    if (!assembly) throw std::runtime_error("InvokeManaged.dll did not load");
    MonoClass* floor = mono_class_from_name(mono_assembly_get_image(assembly), "InvokeBench", "ManagedFloor");
    return ql::mono::findMethod(floor, signature);
}

// Runs `method(n)` in managed code each iteration.
void managedLoop(benchmark::State& state, const char* signature, int32_t n) {
    table();
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    MonoMethod* method = floorMethod(signature);
    void* args[] = {&n};
    for (auto _ : state)
        ql::mono::invoke(method, nullptr, args);
    perCall(state, n);
}

void BM_ManagedMethodInfoInvokeMax(benchmark::State& state) {
    managedLoop(state, "MaxByReflection(int)", 1000);
}
BENCHMARK(BM_ManagedMethodInfoInvokeMax)->UseRealTime();

// ---- Instance members --------------------------------------------------------------------------------

void BM_HostInstancePropertyGet(benchmark::State& state) {
    const QLAppDomainSetup& t = table();
    Descriptor i32(QL_TYPE_I32);
    int32_t builder = 0;
    if (failed(state, "DNCreateInstanceInDomain",
               t.DNCreateInstanceInDomain(0, &kMscorlib, u"System.Text.StringBuilder", 0, nullptr, nullptr,
                                          &builder, nullptr)))
        return;
    for (auto _ : state) {
        int32_t slot = 0, length = -1;
        if (failed(state, "DNInvokeProperty",
                   t.DNInvokeProperty(0, &kMscorlib, u"System.Text.StringBuilder", builder, u"Length", &slot,
                                      &kMscorlib, u"System.Int32", 1, nullptr)) ||
            failed(state, "DNConvertToQLType", t.DNConvertToQLType(&slot, &length, i32.td, 1, nullptr)))
            break;
        benchmark::DoNotOptimize(length);
    }
    t.DNCloseInstance(builder, 0);
    perCall(state, 1);
}
BENCHMARK(BM_HostInstancePropertyGet)->UseRealTime();

void BM_ManagedPropertyInfoGetValue(benchmark::State& state) {
    managedLoop(state, "LengthByReflection(int)", 1000);
}
BENCHMARK(BM_ManagedPropertyInfoGetValue)->UseRealTime();

void BM_HostInstanceCallWithString(benchmark::State& state) {
    const QLAppDomainSetup& t = table();
    Descriptor string(QL_TYPE_STRING), boolean(QL_TYPE_BOOLEAN);
    LStrHandle text = hostString("hello world"), word = hostString("world");
    int32_t target = 0;
    if (failed(state, "DNConvertToDNType",
               t.DNConvertToDNType(&text, string.td, nullptr, nullptr, &target, nullptr)))
        return;
    QLAssembly* types[2] = {&kMscorlib, &kMscorlib};
    const char16_t* names[2] = {u"System.Boolean", u"System.String"};
    int32_t flags[2] = {QL_PARAM_OUT, QL_PARAM_IN};
    for (auto _ : state) {
        int32_t data[2] = {0, 0};
        uint8_t found = 0;
        if (failed(state, "DNConvertToDNType",
                   t.DNConvertToDNType(&word, string.td, nullptr, nullptr, &data[1], nullptr)))
            break;
        const int32_t argument = data[1];
        if (failed(state, "DNInvokeMethod",
                   t.DNInvokeMethod(0, &kMscorlib, u"System.String", target, u"Contains", 2, types, names,
                                    flags, data, nullptr)) ||
            failed(state, "DNConvertToQLType", t.DNConvertToQLType(&data[0], &found, boolean.td, 1, nullptr)))
            break;
        t.DNCloseInstance(argument, 0);
        benchmark::DoNotOptimize(found);
    }
    t.DNCloseInstance(target, 0);
    DSDisposeHandle(reinterpret_cast<UHandle>(text));
    DSDisposeHandle(reinterpret_cast<UHandle>(word));
    perCall(state, 1);
}
BENCHMARK(BM_HostInstanceCallWithString)->UseRealTime();

void BM_ManagedMethodInfoInvokeContains(benchmark::State& state) {
    managedLoop(state, "ContainsByReflection(int)", 1000);
}
BENCHMARK(BM_ManagedMethodInfoInvokeContains)->UseRealTime();

// ---- A form's UI thread ------------------------------------------------------------------------------

// The form, started once by a static host call; it runs its message loop on its own thread.
int32_t benchForm(benchmark::State& state) {
    static int32_t form = [&] {
        QLAssembly* types[1] = {&benchAssembly()};
        const char16_t* names[1] = {u"InvokeBench.BenchForm"};
        int32_t flags[1] = {QL_PARAM_OUT};
        int32_t data[1] = {0};
        if (failed(state, "DNInvokeMethod (StartOnOwnThread)",
                   table().DNInvokeMethod(1, &benchAssembly(), u"InvokeBench.BenchForm", 0,
                                          u"StartOnOwnThread", 1, types, names, flags, data, nullptr)))
            return 0;
        return data[0];
    }();
    return form;
}

bool haveDisplay(benchmark::State& state) {
    if (std::getenv("DISPLAY")) return true;
    state.SkipWithError("needs a display: run under xvfb-run");
    return false;
}

void BM_HostCallMarshalledToUiThread(benchmark::State& state) {
    if (!haveDisplay(state)) return;
    const QLAppDomainSetup& t = table();
    const int32_t form = benchForm(state);
    if (!form) return;
    QLAssembly* types[1] = {&kMscorlib};
    const char16_t* names[1] = {u"System.Void"};
    int32_t flags[1] = {QL_PARAM_OUT};
    for (auto _ : state) {
        int32_t data[1] = {0};
        if (failed(state, "DNInvokeMethod",
                   t.DNInvokeMethod(0, &benchAssembly(), u"InvokeBench.BenchForm", form, u"Nothing", 1, types,
                                    names, flags, data, nullptr)))
            break;
    }
    perCall(state, 1);
}
BENCHMARK(BM_HostCallMarshalledToUiThread)->UseRealTime();

void BM_ManagedControlInvokeEmpty(benchmark::State& state) {
    if (!haveDisplay(state) || !benchForm(state)) return;
    managedLoop(state, "EmptyControlInvoke(int)", 100);
}
BENCHMARK(BM_ManagedControlInvokeEmpty)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
