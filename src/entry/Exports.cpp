// The library's exported C functions. Each is noexcept and answers every failure with its documented result.
#include "CorvelAssemblyResolver.h"
#include "CrossDomainServer.h"
#include "DomainState.h"
#include "EntryAdapter.h"

#include "events/CallbackHandler.h"
#include "platform/Allocators.h"
#include "platform/HostBinding.h"
#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"
#include "platform/Utf.h"
#include "reflect/Reflection.h"
#include "runtime/ControlHooks.h"

#include <filesystem>
#include <mutex>

// The C linkage keeps the names unmangled, and the explicit visibility exports them even in a
// build that hides symbols by default.
#define QL_EXPORT extern "C" __attribute__((visibility("default")))

namespace ql {
namespace {

// Asks for initialisation on each call but registers the internal calls once. The flag is touched
// only after a success, so a failed first attempt does not use up the registration, and concurrent
// callers wait until it has finished.
std::int32_t ensureLibrary() noexcept {
    static std::once_flag icalls;
    std::int32_t result = mono::ManagedRuntime::ensureInit();
    if (result == 0)
        std::call_once(icalls, [] {
            CorvelAssemblyResolver::registerInternalCalls();
            ControlHooks::registerInternalCalls();
            CallbackHandler::registerInternalCalls();
        });
    return result;
}

// The configuration file of the current domain, as a new domain inherits it when it names none (the
// configuration system, and with it Trace, cannot start in a domain without one).
std::string currentConfigurationFile() {
    // Depends on the domain entered on this thread; QLCreateServer enters the root domain first,
    // so a new domain inherits the root's file. Without setup information the result is empty,
    // which makeDomain passes on as null.
    MonoObject* setup =
        reflect::kAppDomainSetupInformation.call(reflect::kAppDomainCurrentDomain.call(nullptr));
    return setup ? toUtf8(mono::toU16(
                       reinterpret_cast<MonoString*>(reflect::kAppDomainSetupConfigurationFile.call(setup))))
                 : std::string();
}

// Without a friendly name no domain is made: the root domain is returned and the configuration
// file is ignored.
MonoDomain* makeDomain(const char16_t* friendlyName, const char16_t* configurationFile) {
    if (!friendlyName) return mono::ManagedRuntime::rootDomain();
    std::string name = toUtf8(friendlyName);
    std::string config = configurationFile ? toUtf8(configurationFile) : currentConfigurationFile();
    MonoDomain* domain = mono_domain_create_appdomain(name.data(), config.empty() ? nullptr : config.data());
    if (!domain) return nullptr;
    // The types a configuration file names (remoting's above all) are found beside it.
    if (configurationFile) {
        // A relative path is resolved against the process's current directory, and the parent
        // becomes the domain's base directory: /opt/app/host.config gives /opt/app.
        std::filesystem::path file = std::filesystem::absolute(config);
        mono_domain_set_config(domain, file.parent_path().c_str(), file.c_str());
    }
    // Preparation runs inside the new domain, and a domain that cannot be prepared is reported as
    // null.
    mono::ManagedScope scope(domain);
    return mono::ManagedRuntime::prepareDomain(domain) ? domain : nullptr;
}

} // namespace
} // namespace ql

QL_EXPORT void SetQLRTModule(void* module) noexcept {
    ql::host::setAnnouncedModule(module);
}

QL_EXPORT int32_t DllEnsureInit(void) noexcept {
    return ql::ensureLibrary();
}

QL_EXPORT int32_t DllForceTerm(void) noexcept {
    return ql::mono::ManagedRuntime::close();
}

// The handle returned is not yet initialised and does not belong to the host: the domain's
// DomainState owns the server. Calls without a friendly name each make a server in the root
// domain, of which only one can be initialised.
QL_EXPORT QLServer* QLCreateServer(const char16_t* friendlyName, const char16_t* configurationFile) noexcept {
    using namespace ql;
    if (ensureLibrary() != 0) return nullptr;
    // Declared before the scope, so it is destroyed after the thread has left the domain.
    mono::ManagedRuntime::CallGate gate;
    if (!gate.admitted()) return nullptr;
    try {
        mono::ManagedScope root(mono::ManagedRuntime::rootDomain());
        MonoDomain* domain = makeDomain(friendlyName, configurationFile);
        if (!domain) return nullptr;
        auto* server = DomainState::of(domain).adopt(std::make_unique<CrossDomainServer>(domain));
        return reinterpret_cast<QLServer*>(server);
    } catch (...) {
        return nullptr;
    }
}

QL_EXPORT int32_t QLInitializeServer(QLServer* server, int32_t appDomain, QLAppDomainSetup* setup,
                                     LStr*** errStrOut) noexcept {
    using namespace ql;
    // Without a server there is no domain to enter for translating an error, so only the code is
    // returned and errStrOut stays untouched.
    if (!server) return QL_ERR_INVALID_ARGUMENT;
    auto& self = *reinterpret_cast<CrossDomainServer*>(server);
    // The adapter enters the server's domain before the body runs, as Initialize requires, and
    // answers 0 when it returns normally.
    return entry::replyText(self, errStrOut, [&] { self.Initialize(appDomain, setup); });
}

// Neither this nor QLSysStringLen passes the call gate or enters a domain, so they have no
// closed-runtime reply.
QL_EXPORT void QLFreeBSTR(char16_t* bstr) noexcept {
    ql::alloc::releaseBstr(bstr);
}

QL_EXPORT uint32_t QLSysStringLen(const char16_t* bstr) noexcept {
    return ql::alloc::bstrLength(bstr);
}
