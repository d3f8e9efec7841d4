#include "CrossDomainServer.h"

#include "CorvelAssemblyResolver.h"
#include "DNError.h"
#include "DomainState.h"

#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"

#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;

const Method kCurrentDomain{"mscorlib", "System", "AppDomain", "get_CurrentDomain()"};
const Method kSetupInformation{"mscorlib", "System", "AppDomain", "get_SetupInformation()"};
const Method kConfigurationFile{"mscorlib", "System", "AppDomainSetup", "get_ConfigurationFile()"};
const Method kFileExists{"mscorlib", "System.IO", "File", "Exists(string)"};
const Method kRemotingConfigure{"mscorlib", "System.Runtime.Remoting", "RemotingConfiguration",
                                "Configure(string,bool)"};
const Method kAssemblyGetType{"mscorlib", "System.Reflection", "Assembly", "GetType(string)"};
const Method kTrim{"mscorlib", "System", "String", "Trim()"};

// The runtime's own trimming, as the load by name applies it to both texts.
std::u16string trimmed(const char16_t* text) {
    return mono::toU16(reinterpret_cast<MonoString*>(kTrim.call(mono::str(viewOf(text)))));
}

} // namespace

CrossDomainServer::CrossDomainServer(MonoDomain* domain)
    : m_domain(domain), m_state(&DomainState::of(domain)) {}

void CrossDomainServer::Initialize(std::int32_t appDomain, QLAppDomainSetup* setup) {
    if (!setup) throw DNError(1, u"No setup information passed to the CrossDomainServer");
    if (m_state->instance.load())
        throw DNError(1, u"Attempt to reinitialize a .NET domain's CrossDomainServer");
    m_state->instance.store(this);
    m_appDomain = appDomain;
    m_runtime = std::make_unique<DNRuntime>(appDomain);
    CorvelAssemblyResolver::install();
    applyRemotingConfiguration();
    fillEntryTable(setup);
}

CrossDomainServer* CrossDomainServer::Instance() {
    return DomainState::current().instance.load();
}

void CrossDomainServer::applyRemotingConfiguration() {
    MonoObject* setupInformation = kSetupInformation.call(kCurrentDomain.call(nullptr));
    if (!setupInformation) return;
    auto* file = reinterpret_cast<MonoString*>(kConfigurationFile.call(setupInformation));
    if (!file || !mono::unbox<MonoBoolean>(kFileExists.call(nullptr, file))) return;
    kRemotingConfigure.call(nullptr, file, MonoBoolean{0});
}

void CrossDomainServer::fillEntryTable(QLAppDomainSetup* setup) {
#define QL_FILL_SLOT(name)                                                                                   \
    m_d##name = EntryClosure::bind<&entry::DN##name>(this);                                                  \
    setup->DN##name = reinterpret_cast<d##name>(m_d##name.code());
    QL_ENTRY_POINTS(QL_FILL_SLOT)
#undef QL_FILL_SLOT
}

MonoObject* CrossDomainServer::loadAssembly(const char16_t* name, const char16_t* path) const {
    const AssemblyKeyView asked{viewOf(name), viewOf(path)};
    if (const LoadedAssembly* kept = m_state->assemblies.find(asked)) {
        // As a fresh load would: another record may have registered another path for the name meanwhile.
        m_state->registry.record(kept->registryEntry, kept->registryPath);
        return kept->assembly.target();
    }
    MonoObject* assembly = DNObjUtils::LoadAnAssembly(asked.name, asked.path);
    if (!assembly) throw DNError(1589, u"loading the assembly from path " + std::u16string(asked.path));
    LoadedAssembly loaded{mono::GcHandle(assembly),
                          m_state->registry.entry(CorvelAssemblyResolver::RegistryKey(trimmed(name))),
                          trimmed(path)};
    AssemblyKey key{std::u16string(asked.name), std::u16string(asked.path)};
    return m_state->assemblies.remember(std::move(key), std::move(loaded)).assembly.target();
}

MonoObject* CrossDomainServer::GetAssembly(const QLAssembly* record) const {
    if (!record) throw DNError(1);
    return loadAssembly(record->assemblyName, record->assemblyPath);
}

MonoObject* CrossDomainServer::GetAssembly(const QLAssemblyInfo* record) const {
    if (!record) throw DNError(1);
    return loadAssembly(record->assemblyName, record->assemblyPath);
}

MonoObject* CrossDomainServer::GetType(const QLAssembly* record, const char16_t* typeName) const {
    if (!record || !typeName) throw DNError(1);
    MonoObject* assembly = GetAssembly(record);
    const TypeKeyView asked{
        mono_reflection_assembly_get_assembly(reinterpret_cast<MonoReflectionAssembly*>(assembly)), typeName};
    if (const mono::GcHandle* kept = m_state->types.find(asked)) return kept->target();
    MonoObject* type = kAssemblyGetType.call(assembly, mono::str(typeName));
    if (!type) throw DNError(4);
    mono::GcHandle owner(type);
    TypeKey key{asked.assembly, std::u16string(asked.typeName)};
    return m_state->types.remember(std::move(key), std::move(owner)).target();
}

} // namespace ql
