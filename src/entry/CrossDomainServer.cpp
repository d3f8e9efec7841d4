#include "CrossDomainServer.h"

#include "CorvelAssemblyResolver.h"
#include "DomainState.h"
#include "core/DNError.h"
#include "core/NameLimits.h"

#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"
#include "reflect/Reflection.h"

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;

const Method kFileExists{"mscorlib", "System.IO", "File", "Exists(string)"};
const Method kRemotingConfigure{"mscorlib", "System.Runtime.Remoting", "RemotingConfiguration",
                                "Configure(string,bool)"};

std::u16string trimmed(const char16_t* text) {
    return reflect::trimmed(viewOf(text));
}

// The host's text equals a copy kept before (a null text reads as empty), read no further than its end: the
// host may have put a shorter text where the kept one was.
bool sameText(const char16_t* text, std::u16string_view kept) {
    if (!text) return kept.empty();
    const std::size_t length = std::char_traits<char16_t>::length(text);
    return length == kept.size() && std::memcmp(text, kept.data(), length * sizeof(char16_t)) == 0;
}

using AssemblyEntry = decltype(DomainState::assemblies)::Entry;
using TypeEntry = decltype(DomainState::types)::Entry;

// The last types this thread looked up, keyed by the host's text pointers and checked against the texts the
// domain's memo keeps as its keys: a host calling again with the same records skips hashing and the shared
// tables. Only pointers into the memo, whose entries live as long as the process, so there is nothing to
// destroy: a host's own thread_local or static destructor that calls in at the thread's or the process's end
// finds the cache as it was.
struct RecentType {
    const DomainState* state = nullptr;
    const char16_t* name = nullptr;
    const char16_t* path = nullptr;
    const char16_t* typeName = nullptr;
    const AssemblyEntry* assembly = nullptr;
    const TypeEntry* type = nullptr;

    // `assemblyRead`: the record's texts were found to be those of `assembly` already.
    bool matches(const DomainState* s, const QLAssembly* record, const char16_t* t,
                 const void* assemblyRead) const {
        return state == s && name == record->assemblyName && path == record->assemblyPath && typeName == t &&
               (assemblyRead == assembly ||
                (sameText(name, assembly->first.name) && sameText(path, assembly->first.path))) &&
               sameText(typeName, type->first.typeName);
    }
};
static_assert(std::is_trivially_destructible_v<RecentType>);
constexpr std::size_t kRecentTypes = 8;
thread_local RecentType t_recentTypes[kRecentTypes];

RecentType& recentSlot(const char16_t* typeName) {
    return t_recentTypes[(reinterpret_cast<std::uintptr_t>(typeName) >> 4) % kRecentTypes];
}

// The record's memo entry, or null.
const AssemblyEntry* rememberRecent(RecentType& recent, DomainState* state, const QLAssembly* record,
                                    const char16_t* typeName, const TypeEntry* type) noexcept {
    // The assembly was just loaded or found under these texts, so it is in the memo.
    const AssemblyEntry* assembly = state->assemblies.findEntry(
        AssemblyKeyView{viewOf(record->assemblyName), viewOf(record->assemblyPath)});
    if (!assembly) return nullptr;
    recent.name = record->assemblyName;
    recent.path = record->assemblyPath;
    recent.typeName = typeName;
    recent.assembly = assembly;
    recent.type = type;
    recent.state = state;
    return assembly;
}

} // namespace

CrossDomainServer::CrossDomainServer(MonoDomain* domain)
    : m_domain(domain), m_state(&DomainState::of(domain)) {}

void CrossDomainServer::Initialize(std::int32_t appDomain, QLAppDomainSetup* setup) {
    if (!setup)
        throw DNError(QL_ERR_INVALID_ARGUMENT, u"No setup information passed to the CrossDomainServer");
    if (m_state->instance.load())
        throw DNError(QL_ERR_INVALID_ARGUMENT, u"Attempt to reinitialize a .NET domain's CrossDomainServer");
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
    MonoObject* setupInformation =
        reflect::kAppDomainSetupInformation.call(reflect::kAppDomainCurrentDomain.call(nullptr));
    if (!setupInformation) return;
    auto* file =
        reinterpret_cast<MonoString*>(reflect::kAppDomainSetupConfigurationFile.call(setupInformation));
    if (!file || !mono::unbox<MonoBoolean>(kFileExists.call(nullptr, file))) return;
    kRemotingConfigure.call(nullptr, file, MonoBoolean{0});
}

void CrossDomainServer::fillEntryTable(QLAppDomainSetup* setup) {
    const EntryStubs::Slot slots[] = {
#define QL_ENTRY_SLOT(name) EntryStubs::slotOf<&entry::DN##name>(),
        QL_ENTRY_POINTS(QL_ENTRY_SLOT)
#undef QL_ENTRY_SLOT
    };
    static_assert(sizeof slots / sizeof slots[0] <= EntryStubs::kMaxSlots);
    m_entries = EntryStubs(this, slots);
    std::size_t slot = 0;
#define QL_FILL_SLOT(name) setup->DN##name = reinterpret_cast<d##name>(m_entries.code(slot++));
    QL_ENTRY_POINTS(QL_FILL_SLOT)
#undef QL_FILL_SLOT
}

MonoObject* CrossDomainServer::loadAssembly(const char16_t* name, const char16_t* path) const {
    const AssemblyKeyView asked{NameLimits::checkedAssemblyName(name), NameLimits::checkedAssemblyPath(path)};
    if (const LoadedAssembly* kept = m_state->assemblies.find(asked)) {
        // As a fresh load would: another record may have registered another path for the name meanwhile.
        m_state->registry.record(kept->registryEntry, kept->registryPath);
        return kept->assembly.target();
    }
    MonoObject* assembly = DNObjUtils::LoadAnAssembly(asked.name, asked.path);
    if (!assembly)
        throw DNError(QL_ERR_ASSEMBLY_NOT_LOADABLE,
                      u"loading the assembly from path " + std::u16string(asked.path));
    LoadedAssembly loaded{mono::GcHandle(assembly),
                          m_state->registry.entry(AssemblyPathRegistry::keyOf(trimmed(name))), trimmed(path)};
    AssemblyKey key{std::u16string(asked.name), std::u16string(asked.path)};
    return m_state->assemblies.remember(std::move(key), std::move(loaded)).assembly.target();
}

MonoObject* CrossDomainServer::GetAssembly(const QLAssembly* record) const {
    if (!record) throw DNError(QL_ERR_INVALID_ARGUMENT);
    return loadAssembly(record->assemblyName, record->assemblyPath);
}

MonoObject* CrossDomainServer::GetAssembly(const QLAssemblyInfo* record) const {
    if (!record) throw DNError(QL_ERR_INVALID_ARGUMENT);
    return loadAssembly(record->assemblyName, record->assemblyPath);
}

MonoObject* CrossDomainServer::GetType(const QLAssembly* record, const char16_t* typeName) const {
    return findType(record, typeName, nullptr).type.target();
}

MonoObject* CrossDomainServer::GetType(const QLAssembly* record, const char16_t* typeName,
                                       CallLookups& call) const {
    return findType(record, typeName, &call).type.target();
}

MonoObject* CrossDomainServer::GetType(const QLAssembly* record, const char16_t* typeName, CallLookups& call,
                                       MonoType*& identity) const {
    const KeptType& kept = findType(record, typeName, &call);
    identity = kept.identity;
    return kept.type.target();
}

MonoType* CrossDomainServer::GetTypeIdentity(const QLAssembly* record, const char16_t* typeName,
                                             CallLookups& call) const {
    return findType(record, typeName, &call).identity;
}

const KeptType& CrossDomainServer::findType(const QLAssembly* record, const char16_t* typeName,
                                            CallLookups* call) const {
    if (!record || !typeName) throw DNError(QL_ERR_INVALID_ARGUMENT);
    const bool sameRecord = call && call->m_record == record &&
                            call->m_assemblyName == record->assemblyName &&
                            call->m_assemblyPath == record->assemblyPath;
    // Found in this call already, its path registered with it.
    if (sameRecord && call->m_typeName == typeName)
        return static_cast<const TypeEntry*>(call->m_type)->second;
    RecentType& recent = recentSlot(typeName);
    const TypeEntry* kept = nullptr;
    const AssemblyEntry* assembly = nullptr;
    if (recent.matches(m_state, record, typeName, sameRecord ? call->m_assembly : nullptr)) {
        const LoadedAssembly& loaded = recent.assembly->second;
        m_state->registry.record(loaded.registryEntry, loaded.registryPath);
        kept = recent.type;
        assembly = recent.assembly;
    } else {
        // Only names that passed are ever remembered, so a remembered one needs no second look.
        NameLimits::checkedTypeName(typeName);
        MonoObject* loaded = GetAssembly(record);
        const TypeKeyView asked{
            mono_reflection_assembly_get_assembly(reinterpret_cast<MonoReflectionAssembly*>(loaded)),
            typeName};
        kept = m_state->types.findEntry(asked);
        if (!kept) {
            MonoObject* type = reflect::kAssemblyGetType.call(loaded, mono::str(typeName));
            if (!type) throw DNError(QL_ERR_TYPE_NOT_FOUND);
            KeptType owner{mono::GcHandle(type),
                           mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type))};
            TypeKey key{asked.assembly, std::u16string(asked.typeName)};
            m_state->types.remember(std::move(key), std::move(owner));
            kept = m_state->types.findEntry(asked); // ours, or the one another thread kept first
        }
        assembly = rememberRecent(recent, m_state, record, typeName, kept);
    }
    if (call && assembly) {
        call->m_record = record;
        call->m_assemblyName = record->assemblyName;
        call->m_assemblyPath = record->assemblyPath;
        call->m_assembly = assembly;
        call->m_typeName = typeName;
        call->m_type = kept;
    }
    return kept->second;
}

} // namespace ql
