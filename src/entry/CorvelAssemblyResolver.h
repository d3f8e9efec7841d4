#pragma once
// Answers failed assembly loads: requests for "Orvanta.Quorlan, …" get this library's own assembly; other
// names are looked up in the domain's path registry (filled by every load by name) and loaded from the
// recorded file.
#include <string>
#include <string_view>

#include <mono/metadata/object.h>

namespace ql {

class CorvelAssemblyResolver {
  public:
    // Records the path for the name in the current domain's AssemblyPathRegistry, replacing any earlier
    // one.
    static void RegisterAssemblyPath(std::u16string_view assemblyName, std::u16string_view assemblyPath);
    // The AssemblyResolve handler: the assembly, or null. Never raises.
    static MonoObject* Resolver(MonoObject* sender, MonoObject* args) noexcept;
    // Adds the handler (through the managed shim) to the current domain's AssemblyResolve event.
    static void install();
    // Makes the shim's internal call reach Resolver; once per process, before any domain installs it.
    static void registerInternalCalls();
};

} // namespace ql
