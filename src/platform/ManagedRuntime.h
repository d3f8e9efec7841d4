#pragma once
// The embedded runtime: started once per process, closed once. Mono cannot start twice in one process, and
// its cleanup waits for every attached host thread, so closing keeps the runtime alive but shuts the doors:
// later calls are refused, calls in flight finish first.
#include <cstdint>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/image.h>

namespace ql::mono {

class ManagedRuntime {
  public:
    // Starts the runtime and loads the library's own assembly into the root domain: 0, or 1172.
    static std::int32_t ensureInit() noexcept;
    // Refuses new calls and waits for those in flight; 0.
    static std::int32_t close() noexcept;
    static bool isOpen() noexcept;

    static MonoDomain* rootDomain() noexcept;
    // The library's own assembly image (embedded in the shared library).
    static MonoImage* ownImage() noexcept;
    // A class of the library's own assembly (namespace Orvanta.Quorlan110), or null when it has none.
    static MonoClass* ownClass(const char* name) noexcept;
    // Loads the library's own assembly and the framework assemblies it calls into `domain`, the current one.
    static MonoAssembly* prepareDomain(MonoDomain* domain);

    // Marks one call in flight for its lifetime; `admitted()` is false once the runtime is closed.
    class CallGate {
      public:
        CallGate() noexcept;
        ~CallGate();
        CallGate(const CallGate&) = delete;
        CallGate& operator=(const CallGate&) = delete;
        bool admitted() const noexcept { return m_admitted; }

      private:
        bool m_admitted;
    };
};

} // namespace ql::mono
