#include "CrossDomainServer.h"

#include "CorvelAssemblyResolver.h"
#include "DNError.h"
#include "DomainState.h"

#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"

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

} // namespace

void CrossDomainServer::Initialize(std::int32_t appDomain, QLAppDomainSetup* setup) {
    if (!setup) throw DNError(1, u"No setup information passed to the CrossDomainServer");
    DomainState& state = DomainState::of(m_domain);
    if (state.instance.load()) throw DNError(1, u"Attempt to reinitialize a .NET domain's CrossDomainServer");
    state.instance.store(this);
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
    MonoObject* assembly = DNObjUtils::LoadAnAssembly(viewOf(name), viewOf(path));
    if (!assembly) throw DNError(1589, u"loading the assembly from path " + std::u16string(viewOf(path)));
    return assembly;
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
    MonoObject* type = kAssemblyGetType.call(assembly, mono::str(typeName));
    if (!type) throw DNError(4);
    return type;
}

} // namespace ql
