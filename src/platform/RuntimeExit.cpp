#include "RuntimeExit.h"

#include "Managed.h"
#include "ManagedScope.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/environment.h>
#include <mono/metadata/loader.h>
#include <unistd.h>
#include <vector>

namespace ql::mono {
namespace {

const Method kCurrentDomain{"mscorlib", "System", "AppDomain", "get_CurrentDomain()"};
const Method kEventHandlerInvoke{"mscorlib", "System", "EventHandler", "Invoke(object,System.EventArgs)"};

std::atomic<bool> g_exiting{false};
thread_local bool t_exiting = false;

void collectDomainId(MonoDomain* domain, void* ids) {
    static_cast<std::vector<std::int32_t>*>(ids)->push_back(mono_domain_get_id(domain));
}

void raiseProcessExitIn(MonoDomain* domain) {
    ManagedScope scope(domain);
    MonoObject* appDomain = kCurrentDomain.call(nullptr);
    MonoClassField* field = mono_class_get_field_from_name(mono_object_get_class(appDomain), "ProcessExit");
    MonoObject* handlers = nullptr;
    if (field) mono_field_get_value(appDomain, field, &handlers);
    // The sender is the domain and the arguments null, as the runtime raises the event itself.
    if (handlers) kEventHandlerInvoke.call(handlers, appDomain, nullptr);
}

} // namespace

void RuntimeExit::install() noexcept {
    mono_add_internal_call("System.Environment::Exit(int)", reinterpret_cast<const void*>(&environmentExit));
}

void RuntimeExit::environmentExit(std::int32_t code) noexcept {
    // Exit again on the thread that is ending the process (from a ProcessExit handler, or a host's
    // destructor calling in): the first cannot be returned to, so this one ends it at once.
    if (t_exiting) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // One thread ends the process; another caller waits for that, as inside the runtime's own Exit.
    if (g_exiting.exchange(true))
        for (;;)
            pause();
    t_exiting = true;
    mono_environment_exitcode_set(code);
    raiseProcessExit();
    mono_runtime_set_shutting_down();
    // What the runtime's Exit does next, suspend the other threads and clean up, waits for threads that may
    // never come back; ending as at the end of main needs neither.
    std::exit(code);
}

void RuntimeExit::raiseProcessExit() noexcept {
    // By number, outside the runtime's domain lock: a handler may create or unload domains.
    std::vector<std::int32_t> ids;
    mono_domain_foreach(&collectDomainId, &ids);
    for (std::int32_t id : ids) {
        MonoDomain* domain = mono_domain_get_by_id(id);
        if (!domain) continue;
        try {
            raiseProcessExitIn(domain);
        } catch (...) {
            // A handler's exception ends its domain's handlers, not the exit.
        }
    }
}

} // namespace ql::mono
