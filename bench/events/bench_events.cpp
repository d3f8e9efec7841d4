// Events per second on one raising thread, delivered through a generated sink to the reference host's
// callback, against the floor of handing the same two objects to a native function from managed code (a GC
// handle for each, the call, the handles freed), in the same run:
//   - EventHandler without a reply; goal at least 100,000 events per second;
//   - a by-reference int with the reply flag, the host answering every raise.
// The raising loops run in managed code, n raises an iteration; "per_call" is the time per event and
// "events_per_s" its inverse: compare those columns.
#include "qlrt.h"
#include "quorlan110.h"

#include "core/ObjectId.h"
#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <mono/metadata/assembly.h>
#include <stdexcept>
#include <string>

extern "C" __attribute__((visibility("default"), noinline)) void HandOver(void* sender, void* args) {
    benchmark::DoNotOptimize(sender);
    benchmark::DoNotOptimize(args);
}

namespace {

constexpr int32_t kRaises = 1000;
constexpr int32_t kDomain = 1;

const QLAppDomainSetup& table() {
    static const QLAppDomainSetup setup = [] {
        QLAppDomainSetup s{};
        if (DllEnsureInit() != 0) throw std::runtime_error("runtime did not start");
        QLServer* server = QLCreateServer(nullptr, nullptr);
        if (!server || QLInitializeServer(server, kDomain, &s, nullptr) != 0)
            throw std::runtime_error("no server");
        return s;
    }();
    return setup;
}

QLAssembly& benchAssembly() {
    static std::u16string path, name;
    static QLAssembly record = [] {
        for (const char* c = QL_EVENTS_MANAGED_DLL; *c; ++c)
            path += static_cast<char16_t>(*c);
        char16_t* bstr = nullptr;
        if (table().DNLookupAssemblyName(path.c_str(), &bstr, nullptr) != 0)
            throw std::runtime_error("EventsManaged.dll is not readable");
        name = bstr;
        QLFreeBSTR(bstr);
        return QLAssembly{name.data(), path.data()};
    }();
    return record;
}

MonoMethod* managedMethod(const char* cls, const char* signature) {
    MonoAssembly* assembly =
        mono_domain_assembly_open(ql::mono::ManagedRuntime::rootDomain(), QL_EVENTS_MANAGED_DLL);
    if (!assembly) throw std::runtime_error("EventsManaged.dll did not load");
    return ql::mono::findMethod(mono_class_from_name(mono_assembly_get_image(assembly), "EventBench", cls),
                                signature);
}

void perCall(benchmark::State& state, int32_t calls) {
    state.counters["per_call"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate |
                                                               benchmark::Counter::kInvert);
    state.counters["events_per_s"] = benchmark::Counter(calls, benchmark::Counter::kIsIterationInvariantRate);
}

int32_t countOnly(QLRTEvent*, void* user) {
    ++*static_cast<int64_t*>(user);
    return 0;
}

// The host's answer to a by-reference int: the value plus one.
int32_t answerPlusOne(QLRTEvent* event, void*) {
    static IqlTypeDescriptor* const i32 = QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL);
    const QLRTEventParam& p = event->params[0];
    int32_t value = 0;
    if (p.hasContent && p.content.typeCode == QL_TYPE_I32) std::memcpy(&value, p.content.data, sizeof value);
    ++value;
    return QLRTEventAnswer(event, 0, i32, &value, sizeof value);
}

// A new EventBench.Source, registered for `event` with `flags` and delivered to `handler`, for the
// benchmark's duration.
class Subscription {
  public:
    Subscription(benchmark::State& state, const char16_t* event, uint32_t flags, QLRTEventHandler handler,
                 void* user)
        : m_event(event), m_flags(flags) {
        const QLAppDomainSetup& t = table();
        if (t.DNCreateInstanceInDomain(0, &benchAssembly(), u"EventBench.Source", 0, nullptr, nullptr,
                                       &m_source, nullptr) != 0) {
            state.SkipWithError("no source");
            return;
        }
        QLRTAttachDomain(kDomain, &t);
        QLRTRegisterEventVI(vi(), flags, handler, user);
        if (t.DNRegisterEvent(1, &benchAssembly(), u"EventBench.Source", m_source, 0, flags, event, vi(),
                              nullptr, nullptr, nullptr) != 0)
            state.SkipWithError("registration failed");
    }
    ~Subscription() {
        const QLAppDomainSetup& t = table();
        t.DNRegisterEvent(0, &benchAssembly(), u"EventBench.Source", m_source, 0, m_flags, m_event, vi(),
                          nullptr, nullptr, nullptr);
        QLRTUnregisterEventVI(vi());
        t.DNCloseInstance(m_source, 0);
    }
    MonoObject* source() const { return ql::ObjectId(m_source).Target(); }

  private:
    void* vi() { return this; }
    const char16_t* m_event;
    uint32_t m_flags;
    int32_t m_source = 0;
};

void raiseLoop(benchmark::State& state, const char16_t* event, uint32_t flags, QLRTEventHandler handler,
               void* user, const char* raiser) {
    table(); // the runtime starts first
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    Subscription subscription(state, event, flags, handler, user);
    MonoMethod* method = managedMethod("Source", raiser);
    int32_t n = kRaises;
    void* args[] = {&n};
    for (auto _ : state)
        ql::mono::invoke(method, subscription.source(), args);
    perCall(state, kRaises);
}

void BM_EventToHostNoReply(benchmark::State& state) {
    int64_t delivered = 0;
    raiseLoop(state, u"Plain", 0, &countOnly, &delivered, "RaisePlain(int)");
    if (delivered != static_cast<int64_t>(state.iterations()) * kRaises)
        state.SkipWithError("events were lost");
}
BENCHMARK(BM_EventToHostNoReply)->UseRealTime();

void BM_EventToHostByRefIntWithReply(benchmark::State& state) {
    raiseLoop(state, u"ByRefInt", QL_EVENT_REPLY_FLAG, &answerPlusOne, nullptr, "RaiseByRefInt(int)");
}
BENCHMARK(BM_EventToHostByRefIntWithReply)->UseRealTime();

void BM_FloorHandOverTwoObjects(benchmark::State& state) {
    table(); // the runtime starts first
    ql::mono::ManagedScope scope(ql::mono::ManagedRuntime::rootDomain());
    int64_t unused = 0;
    Subscription subscription(state, u"Plain", 0, &countOnly, &unused);
    MonoMethod* method = managedMethod("Floor", "Run(EventBench.Source,int)");
    int32_t n = kRaises;
    void* args[] = {subscription.source(), &n};
    for (auto _ : state)
        ql::mono::invoke(method, nullptr, args);
    perCall(state, kRaises);
}
BENCHMARK(BM_FloorHandOverTwoObjects)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
