#include "ManagedRuntime.h"

#include "ManagedScope.h"
#include "RuntimeExit.h"

#include "quorlan110.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <mono/jit/jit.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/mono-config.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

extern "C" const unsigned char ql_managed_assembly[];
extern "C" const unsigned int ql_managed_assembly_size;

namespace ql::mono {
namespace {

enum class State { Stopped, Running, Closed, Failed };

std::atomic<State> g_state{State::Stopped};
std::atomic<int> g_inFlight{0};
// Calls in flight on this thread: a host that closes from inside a callback is itself inside a call.
thread_local int t_inFlight = 0;
std::mutex g_startLock;
MonoDomain* g_root = nullptr;
MonoImage* g_ownImage = nullptr;

std::string ownAssemblyFileName() {
    Dl_info info{};
    std::string dir = ".";
    if (dladdr(reinterpret_cast<void*>(&ownAssemblyFileName), &info) && info.dli_fname) {
        std::string path = info.dli_fname;
        auto slash = path.rfind('/');
        if (slash != std::string::npos) dir = path.substr(0, slash);
    }
    return dir + "/Orvanta.Quorlan110.dll";
}

// The default domain's base directory and configuration file are the program's, as for any .NET process;
// the configuration system (and Trace with it) cannot start without a configuration file name.
void configureRootDomain() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    std::string path(exe, static_cast<std::size_t>(n));
    std::string dir = path.substr(0, path.rfind('/') + 1);
    mono_domain_set_config(g_root, dir.c_str(), (path + ".config").c_str());
}

bool start() {
    // Preemptive suspend: a collection does not wait for host threads busy in native code, and the thread
    // that started the runtime may call in without GC-state transitions.
    setenv("MONO_THREADS_SUSPEND", "preemptive", 1);
    mono_config_parse(nullptr);
    g_root = mono_jit_init_version("quorlan110", "v4.0.30319");
    if (!g_root) return false;
    RuntimeExit::install();
    configureRootDomain();
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    std::string name = ownAssemblyFileName();
    g_ownImage = mono_image_open_from_data_with_name(
        reinterpret_cast<char*>(const_cast<unsigned char*>(ql_managed_assembly)), ql_managed_assembly_size,
        true, &status, false, name.c_str());
    if (!g_ownImage || status != MONO_IMAGE_OK) return false;
    ManagedScope scope(g_root);
    return ManagedRuntime::prepareDomain(g_root) != nullptr;
}

} // namespace

std::int32_t ManagedRuntime::ensureInit() noexcept {
    State state = g_state.load();
    if (state == State::Running) return 0;
    std::lock_guard lock(g_startLock);
    state = g_state.load();
    if (state == State::Stopped) {
        g_state = start() ? State::Running : State::Failed;
        state = g_state.load();
    }
    return state == State::Running ? QL_SUCCESS : QL_ERR_DOTNET_EXCEPTION;
}

std::int32_t ManagedRuntime::close() noexcept {
    std::lock_guard lock(g_startLock);
    if (g_state.load() != State::Running) {
        if (g_state.load() == State::Stopped) g_state = State::Closed;
        return 0;
    }
    g_state = State::Closed;
    // Calls already inside finish on their own; those of this thread (a host closing from inside a callback)
    // cannot finish before it returns, so they are not waited for. A call blocked for good must not hang
    // the host either.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_inFlight.load() > t_inFlight && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

bool ManagedRuntime::isOpen() noexcept {
    return g_state.load() == State::Running;
}

MonoDomain* ManagedRuntime::rootDomain() noexcept {
    return g_root;
}

MonoImage* ManagedRuntime::ownImage() noexcept {
    return g_ownImage;
}

MonoClass* ManagedRuntime::ownClass(const char* name) noexcept {
    return g_ownImage ? mono_class_from_name(g_ownImage, "Orvanta.Quorlan110", name) : nullptr;
}

MonoAssembly* ManagedRuntime::prepareDomain(MonoDomain*) {
    MonoImageOpenStatus status = MONO_IMAGE_OK;
    MonoAssembly* own =
        mono_assembly_load_from_full(g_ownImage, mono_image_get_filename(g_ownImage), &status, false);
    if (!own) return nullptr;
    // Trace lives in System; load it here so every domain reaches it by name.
    if (!mono_assembly_load_with_partial_name("System", &status)) return nullptr;
    return own;
}

ManagedRuntime::CallGate::CallGate() noexcept {
    ++t_inFlight;
    g_inFlight.fetch_add(1);
    m_admitted = g_state.load() == State::Running;
}

ManagedRuntime::CallGate::~CallGate() {
    g_inFlight.fetch_sub(1);
    --t_inFlight;
}

} // namespace ql::mono
