/*
 * Supplies assemblies that the runtime failed to find by itself. registerInternalCalls binds the
 * managed shim's internal call to native code, and install hangs the shim on the current domain's
 * event, so a failed load travels from the event through the shim and resolveIcall to Resolver.
 * Resolver reduces the requested name to a registry key and answers with this library's own
 * assembly or with the file recorded under that key. Recording and lookup share the current
 * domain's registry and must build keys the same way, through keyOf.
 */
#include "CorvelAssemblyResolver.h"

#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"
#include "reflect/AssemblyPathRegistry.h"
#include "reflect/Reflection.h"

#include <mono/metadata/assembly.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;

const Method kCompare{"mscorlib", "System", "String", "Compare(string,int,string,int,int,bool)"};
const Method kArgsName{"mscorlib", "System", "ResolveEventArgs", "get_Name()"};
const Method kAddAssemblyResolve{"mscorlib", "System", "AppDomain", "add_AssemblyResolve"};

// Compared with registry keys, not raw names, hence the lower case. The closing comma ends the
// simple name, so "orvanta.quorlan.tools, ..." does not match.
constexpr std::u16string_view kOwnPrefix = u"orvanta.quorlan,";

// The text comparison of the first characters under the current culture, case-sensitive.
bool startsWithOwnPrefix(const std::u16string& name) {
    // At most the prefix's 16 characters of either text are compared, so whatever follows the
    // comma, such as the version, has no influence.
    MonoObject* result =
        kCompare.call(nullptr, mono::str(name), std::int32_t{0}, mono::str(kOwnPrefix), std::int32_t{0},
                      static_cast<std::int32_t>(kOwnPrefix.size()), MonoBoolean{0});
    return mono::unbox<std::int32_t>(result) == 0;
}

MonoObject* ownAssemblyObject() {
    MonoAssembly* own = mono_image_get_assembly(mono::ManagedRuntime::ownImage());
    return reinterpret_cast<MonoObject*>(mono_assembly_get_object(mono_domain_get(), own));
}

MonoObject* resolveIcall(MonoObject* sender, MonoObject* args) {
    return CorvelAssemblyResolver::Resolver(sender, args);
}

} // namespace

void CorvelAssemblyResolver::RegisterAssemblyPath(std::u16string_view assemblyName,
                                                  std::u16string_view assemblyPath) {
    AssemblyPathRegistry::current().record(AssemblyPathRegistry::keyOf(assemblyName), assemblyPath);
}

MonoObject* CorvelAssemblyResolver::Resolver(MonoObject*, MonoObject* args) noexcept {
    // Null tells the runtime that this handler has no answer. Every exception becomes null as
    // well, since none may leave a noexcept function that managed code calls.
    try {
        mono::ManagedScope scope(mono_domain_get());
        if (!args) return nullptr;
        auto* name = reinterpret_cast<MonoString*>(kArgsName.call(args));
        if (!name || mono_string_length(name) == 0) return nullptr;
        std::u16string key = AssemblyPathRegistry::keyOf(
            mono::toU16(reinterpret_cast<MonoString*>(reflect::kStringTrim.call(name))));
        if (startsWithOwnPrefix(key)) return ownAssemblyObject();
        return AssemblyPathRegistry::current().loadRecorded(key);
    } catch (...) {
        return nullptr;
    }
}

void CorvelAssemblyResolver::install() {
    MonoClass* shims = mono::ManagedRuntime::ownClass("NativeShims");
    MonoMethod* handler = mono::findMethod(shims, "OnAssemblyResolve");
    MonoClass* handlerType = mono::frameworkClass("mscorlib", "System", "ResolveEventHandler");
    MonoObject* method =
        reinterpret_cast<MonoObject*>(mono_method_get_object(mono_domain_get(), handler, shims));
    // The delegate is made from the type and the method alone, without a target object, so the
    // shim's handler has to be static.
    MonoObject* callback = reflect::kCreateDelegate.call(nullptr, mono::typeObject(handlerType), method);
    kAddAssemblyResolve.call(reflect::kAppDomainCurrentDomain.call(nullptr), callback);
}

void CorvelAssemblyResolver::registerInternalCalls() {
    // The name carries no parameter list, so it binds by namespace, class and method name;
    // renaming any of these in the managed shim requires the same change here.
    mono_add_internal_call("Orvanta.Quorlan110.NativeShims::ResolveAssembly",
                           reinterpret_cast<const void*>(&resolveIcall));
}

} // namespace ql
