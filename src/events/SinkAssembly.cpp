/*
 * Creates the dynamic assembly and module for sink types on demand and finds sink types in it by
 * name. Both operations rest on one GC handle to the AssemblyBuilder, which stays empty until
 * module() first succeeds in defining the assembly. Neither takes the lock itself, so a caller
 * that looks for a type and then defines it must hold the lock across both steps.
 */
#include "SinkAssembly.h"

#include "core/DNError.h"
#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/Reflection.h"

namespace ql {
namespace {

using mono::Method;

// Run access keeps the assembly in memory only; it cannot be saved to disk.
constexpr std::int32_t kRunAccess = 1; // AssemblyBuilderAccess.Run
constexpr std::int32_t kNoModule = QL_ERR_CANNOT_CONVERT;

const Method kDefineDynamicAssembly{
    "mscorlib", "System", "AppDomain",
    "DefineDynamicAssembly(System.Reflection.AssemblyName,System.Reflection.Emit.AssemblyBuilderAccess)"};
const Method kAssemblyNameCtor{"mscorlib", "System.Reflection", "AssemblyName", ".ctor()"};
const Method kAssemblyNameSetName{"mscorlib", "System.Reflection", "AssemblyName", "set_Name(string)"};
const Method kDefineDynamicModule{"mscorlib", "System.Reflection.Emit", "AssemblyBuilder",
                                  "DefineDynamicModule(string)"};
const Method kGetDynamicModule{"mscorlib", "System.Reflection.Emit", "AssemblyBuilder",
                               "GetDynamicModule(string)"};

MonoObject* newAssemblyName() {
    MonoClass* klass = mono::frameworkClass("mscorlib", "System.Reflection", "AssemblyName");
    // mono_object_new only allocates, so the constructor has to be called before the name is set.
    MonoObject* name = mono_object_new(mono_domain_get(), klass);
    kAssemblyNameCtor.call(name);
    kAssemblyNameSetName.call(name, mono::str(fromUtf8(SinkAssembly::kAssemblyName)));
    return name;
}

} // namespace

MonoObject* SinkAssembly::module() {
    MonoObject* module = nullptr;
    if (!m_assembly) {
        MonoObject* assembly = kDefineDynamicAssembly.call(reflect::kAppDomainCurrentDomain.call(nullptr),
                                                           newAssemblyName(), kRunAccess);
        if (!assembly) throw DNError(kNoModule, u"the domain could not define the assembly of event sinks");
        // Stored before the module is defined: if that step fails, the next call finds this
        // assembly and retries the module alone, without defining a second assembly.
        m_assembly = mono::GcHandle(assembly);
        module = kDefineDynamicModule.call(assembly, mono::str(kModuleName));
    } else {
        // Read from the handle on each call, since the handle, not a raw pointer kept in the
        // object, is what holds the assembly.
        MonoObject* assembly = m_assembly.target();
        module = kGetDynamicModule.call(assembly, mono::str(kModuleName));
        if (!module) module = kDefineDynamicModule.call(assembly, mono::str(kModuleName));
    }
    if (!module) throw DNError(kNoModule, u"no module for event sinks");
    return module;
}

MonoObject* SinkAssembly::findType(std::u16string_view typeName) const {
    if (!m_assembly) return nullptr;
    return reflect::kAssemblyGetType.call(m_assembly.target(), mono::str(typeName));
}

} // namespace ql
