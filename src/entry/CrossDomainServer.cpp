#include "CrossDomainServer.h"

#include "CorvelAssemblyResolver.h"
#include "DomainState.h"
#include "core/DNError.h"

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

// The host's text equals a copy kept before (a null text reads as empty), read no further than its end.
bool sameText(const char16_t* text, const std::u16string& kept) {
    if (!text) return kept.empty();
    for (char16_t c : kept)
        if (*text++ != c) return false;
    return *text == 0;
}

// The last types this thread looked up, keyed by the host's text pointers and checked against copies of the
// texts: a host calling again with the same records skips hashing and the shared tables. The entries point
// into the domain's own memo, whose entries live as long as the process.
struct RecentType {
    const DomainState* state = nullptr;
    const char16_t* name = nullptr;
    const char16_t* path = nullptr;
    const char16_t* typeName = nullptr;
    std::u16string nameText, pathText, typeNameText;
    const LoadedAssembly* assembly = nullptr;
    const mono::GcHandle* type = nullptr;

    bool matches(const DomainState* s, const QLAssembly* record, const char16_t* t) const {
        return state == s && name == record->assemblyName && path == record->assemblyPath && typeName == t &&
               sameText(name, nameText) && sameText(path, pathText) && sameText(typeName, typeNameText);
    }
};
constexpr std::size_t kRecentTypes = 8;
thread_local RecentType t_recentTypes[kRecentTypes];

RecentType& recentSlot(const char16_t* typeName) {
    return t_recentTypes[(reinterpret_cast<std::uintptr_t>(typeName) >> 4) % kRecentTypes];
}

void rememberRecent(RecentType& recent, DomainState* state, const QLAssembly* record,
                    const char16_t* typeName, const mono::GcHandle* type) noexcept {
    // The assembly was just loaded or found under these texts, so it is in the memo.
    const LoadedAssembly* assembly =
        state->assemblies.find(AssemblyKeyView{viewOf(record->assemblyName), viewOf(record->assemblyPath)});
    if (!assembly) return;
    recent.state = nullptr; // matches nothing until every field is in place
    try {
        recent.nameText = viewOf(record->assemblyName);
        recent.pathText = viewOf(record->assemblyPath);
        recent.typeNameText = typeName;
    } catch (...) {
        return; // only a shortcut: the lookup itself succeeded
    }
    recent.name = record->assemblyName;
    recent.path = record->assemblyPath;
    recent.typeName = typeName;
    recent.assembly = assembly;
    recent.type = type;
    recent.state = state;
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
                          m_state->registry.entry(AssemblyPathRegistry::keyOf(trimmed(name))), trimmed(path)};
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
    RecentType& recent = recentSlot(typeName);
    if (recent.matches(m_state, record, typeName)) {
        m_state->registry.record(recent.assembly->registryEntry, recent.assembly->registryPath);
        return recent.type->target();
    }
    MonoObject* assembly = GetAssembly(record);
    const TypeKeyView asked{
        mono_reflection_assembly_get_assembly(reinterpret_cast<MonoReflectionAssembly*>(assembly)), typeName};
    const mono::GcHandle* kept = m_state->types.find(asked);
    if (!kept) {
        MonoObject* type = kAssemblyGetType.call(assembly, mono::str(typeName));
        if (!type) throw DNError(4);
        mono::GcHandle owner(type);
        TypeKey key{asked.assembly, std::u16string(asked.typeName)};
        kept = &m_state->types.remember(std::move(key), std::move(owner));
    }
    rememberRecent(recent, m_state, record, typeName, kept);
    return kept->target();
}

} // namespace ql
