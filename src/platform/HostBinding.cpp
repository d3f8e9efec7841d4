#include "HostBinding.h"

#include "HostFunctions.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

static_assert(sizeof(ql::host::BindingRecord) == QL_HOST_BINDING_RECORD_SIZE,
              "the stubs step through the records by this size");
static_assert(offsetof(ql::host::BindingRecord, address) == 0 &&
                  offsetof(ql::host::BindingRecord, module) == 8,
              "the stubs read a record's address and module at these offsets");
static_assert(sizeof(std::atomic<void*>) == sizeof(void*) && std::atomic<void*>::is_always_lock_free,
              "the stubs read the announced module as a plain word");

extern "C" {
// One writable data area, in table order; the stubs address it by index.
__attribute__((visibility("hidden")))
ql::host::BindingRecord ql_host_bindings[ql::host::kHostFunctionCount] = {
#define QL_RECORD(name) {nullptr, nullptr, #name},
    QL_HOST_FUNCTIONS(QL_RECORD)
#undef QL_RECORD
};

// The announced module; the stubs read it to jump straight to a function already bound in it.
__attribute__((visibility("hidden"))) std::atomic<void*> ql_host_announced{nullptr};
}

namespace ql::host {
namespace {

constexpr const char* kCaption = "Fatal Error";
constexpr const char* kNotQuorlan = "RAZORODA.ZAZ was not called from a Quorlan process.";
constexpr const char* kCouldNotLocate = "RAZORODA.ZAZ could not locate \"";

// What a host author needs to hear when the host runtime is missing from the process: the usual cause is a
// program linked with the library but not with a host runtime.
constexpr const char* kHowToLink =
    "libquorlan110: no host runtime is loaded in this process. Link the program with one: the reference "
    "host\n"
    "libqlrt.so (-lqlrt; pkg-config --libs quorlan110 qlrt; CMake quorlan110::qlrt), or a module exporting\n"
    "the host functions, named with SetQLRTModule before the first entry call.";

// The stand-in for a stop-icon message box: caption and text on standard error, then exit code 1. The
// process ends without its exit handlers, so the host's buffered output is flushed here or lost.
[[noreturn]] void fatal(const char* message, const char* hint = nullptr) {
    std::fflush(nullptr);
    std::fprintf(stderr, "%s\n%s\n", kCaption, message);
    if (hint) std::fprintf(stderr, "%s\n", hint);
    std::fflush(nullptr);
    _exit(1);
}

link_map* mainProgramMap(void* self) {
    link_map* map = nullptr;
    return dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// dlsym on the program's handle searches its libraries too; only a symbol defined in the program counts.
bool programExports(void* self, const char* name) {
    void* symbol = dlsym(self, name);
    if (!symbol) return false;
    Dl_info info{};
    link_map* owner = nullptr;
    if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP)) return false;
    return owner && owner == mainProgramMap(self);
}

void* programModule() {
    static void* const self = dlopen(nullptr, RTLD_LAZY);
    return self;
}

// A module already in the process, by its Windows name or this platform's form of it; never loads.
void* loadedModule(const char* windowsName, const char* platformName) {
    for (const char* name : {windowsName, platformName}) {
        if (void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(handle); // NOLOAD still counts a reference; the module stays loaded by its owner
            return handle;
        }
    }
    return nullptr;
}

// Steps 2 to 4 of the search depend only on which objects are loaded. The loader counts every load and
// unload, so each thread keeps its last answer until those counts move; asking the loader by name costs tens
// of microseconds (it walks the file system for names it does not have), the counts a few nanoseconds.
struct LoadCounts {
    unsigned long long adds = 0;
    unsigned long long subs = 0;
    bool operator==(const LoadCounts&) const = default;
};

LoadCounts currentLoadCounts() {
    LoadCounts counts;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* out) {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
                *static_cast<LoadCounts*>(out) = {info->dlpi_adds, info->dlpi_subs};
            }
            return 1; // the counts are the same in every entry: one is enough
        },
        &counts);
    return counts;
}

void* searchLoadedModules() {
    void* self = programModule();
    if (self && (programExports(self, "gQLRTVersion") || programExports(self, "AZNewHandle"))) return self;
    if (void* qlrt = loadedModule("qlrt.dll", "libqlrt.so")) return qlrt;
    return loadedModule("qlffrt.dll", "libqlffrt.so");
}

struct SearchMemo {
    bool valid = false;
    LoadCounts counts;
    void* module = nullptr;
};
thread_local SearchMemo t_search;

} // namespace

BindingRecord* bindingRecords() {
    return ql_host_bindings;
}

void setAnnouncedModule(void* module) {
    ql_host_announced.store(module, std::memory_order_release);
}

void* findHostModule() {
    if (void* announced = ql_host_announced.load(std::memory_order_acquire)) return announced;
    LoadCounts counts = currentLoadCounts();
    if (!t_search.valid || !(t_search.counts == counts)) {
        // Counted before searching: a load racing the search moves the counts and forces the next call to
        // look again.
        t_search.module = searchLoadedModules();
        t_search.counts = counts;
        t_search.valid = true;
    }
    return t_search.module;
}

} // namespace ql::host

extern "C" void* ql_host_bind(ql::host::BindingRecord* record) {
    void* module = ql::host::findHostModule();
    if (!module) ql::host::fatal(ql::host::kNotQuorlan, ql::host::kHowToLink);
    if (module != record->module || !record->address) {
        record->address = dlsym(module, record->name);
        record->module = module;
    }
    if (!record->address) {
        char message[300];
        std::snprintf(message, sizeof message, "%s%s\".", ql::host::kCouldNotLocate, record->name);
        ql::host::fatal(message);
    }
    return record->address;
}
