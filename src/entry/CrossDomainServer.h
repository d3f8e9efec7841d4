#pragma once
// The library's front door in one application domain. Initialize makes it the domain's only server,
// creates the domain's object runtime, hooks assembly resolution, applies the domain's remoting
// configuration and writes one native-callable pointer per entry point into the host's setup record.
// The server, its bound entry points and the pointers live as long as the domain.
#include "EntryPoints.h"

#include "platform/EntryStubs.h"
#include "quorlan110.h"
#include "runtime/DNRuntime.h"

#include <cstdint>
#include <memory>
#include <string_view>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

namespace ql {

class DomainState;
struct KeptType;

class CrossDomainServer {
  public:
    explicit CrossDomainServer(MonoDomain* domain);
    CrossDomainServer(const CrossDomainServer&) = delete;
    CrossDomainServer& operator=(const CrossDomainServer&) = delete;

    // Once per domain, in the server's domain. Raises DNError (code 1) for a null record or a second call;
    // later failures travel as they are and leave the server the domain's instance.
    void Initialize(std::int32_t appDomain, QLAppDomainSetup* setup);

    // The current domain's server, or null.
    static CrossDomainServer* Instance();
    std::int32_t AppDomainId() const { return m_appDomain; }
    MonoDomain* domain() const { return m_domain; }
    DNRuntime* runtime() const { return m_runtime.get(); }

    // The assembly a host record names (System.Reflection.Assembly); DNError 1 for a null record, 1173 for a
    // name or path past its NameLimits bound, 1589 when it cannot be loaded. Registers the record's path for
    // the resolver on every call. Assemblies found are kept per domain by the record's (name, path) texts,
    // types by (assembly, name); failures are not kept, so a later call loads afresh.
    MonoObject* GetAssembly(const QLAssembly* record) const;
    MonoObject* GetAssembly(const QLAssemblyInfo* record) const;
    // A type of that assembly by full name (System.Type); DNError 1 for a null record or name, 1173 for a
    // name past its NameLimits bound, 4 when missing.
    MonoObject* GetType(const QLAssembly* record, const char16_t* typeName) const;

    // What one entry call has found so far. The host's texts cannot change under a call it is making, so a
    // record the call found already needs its texts read no more, and the same record and type name again
    // are the same type.
    class CallLookups {
        friend class CrossDomainServer;
        const QLAssembly* m_record = nullptr;
        const char16_t* m_assemblyName = nullptr;
        const char16_t* m_assemblyPath = nullptr;
        const void* m_assembly = nullptr; // the record's memo entry
        const char16_t* m_typeName = nullptr;
        const void* m_type = nullptr; // the last type's memo entry
    };
    // GetType for the type's identity (a MonoType), through and for the lookups of one entry call: the same
    // checks and errors, and on a hit no System.Type object.
    MonoType* GetTypeIdentity(const QLAssembly* record, const char16_t* typeName, CallLookups& call) const;
    MonoObject* GetType(const QLAssembly* record, const char16_t* typeName, CallLookups& call) const;
    // Both at once.
    MonoObject* GetType(const QLAssembly* record, const char16_t* typeName, CallLookups& call,
                        MonoType*& identity) const;

  private:
    const KeptType& findType(const QLAssembly* record, const char16_t* typeName, CallLookups* call) const;
    MonoObject* loadAssembly(const char16_t* name, const char16_t* path) const;
    void applyRemotingConfiguration();
    void fillEntryTable(QLAppDomainSetup* setup);

    MonoDomain* m_domain;
    DomainState* m_state; // the domain's table entry: instance, path registry, lookups
    std::int32_t m_appDomain = 0;
    std::unique_ptr<DNRuntime> m_runtime;
    // The table's entry points, in slot order, each bound to this server.
    EntryStubs m_entries;
};

} // namespace ql
