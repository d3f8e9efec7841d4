#pragma once
// What the entry layer keeps per application domain: the domain's server, the servers made in it, its
// assembly path registry, and the assemblies and types that host records named. Entries live as long as
// the process.
#include "core/PerDomain.h"
#include "platform/GcHandle.h"
#include "reflect/AssemblyPathRegistry.h"
#include "runtime/LookupCache.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/object.h>

namespace ql {

class CrossDomainServer;

// The assembly a host record (display name, path) loaded, with the registry entry that load wrote and the
// path it wrote there, so that every later use registers the path again as a fresh load would.
struct LoadedAssembly {
    mono::GcHandle assembly;
    AssemblyPathRegistry::Entry* registryEntry;
    std::u16string registryPath;
};

// A host record's two texts exactly as given (a null pointer reads as empty): a different path for the
// same name is a different key. Calls look their entry up through the view, without copying the texts.
struct AssemblyKeyView {
    std::u16string_view name;
    std::u16string_view path;
};
struct AssemblyKey {
    std::u16string name;
    std::u16string path;
    AssemblyKeyView view() const { return {name, path}; }
    bool operator==(const AssemblyKey&) const = default;
    bool operator==(const AssemblyKeyView& other) const { return name == other.name && path == other.path; }
};
struct AssemblyKeyHash {
    using is_transparent = void;
    std::size_t operator()(const AssemblyKeyView& key) const noexcept {
        return std::hash<std::u16string_view>{}(key.name) * 31 + std::hash<std::u16string_view>{}(key.path);
    }
    std::size_t operator()(const AssemblyKey& key) const noexcept { return (*this)(key.view()); }
};

// A type by full name in one loaded assembly (the runtime's MonoAssembly, fixed for the domain's life).
struct TypeKeyView {
    const void* assembly;
    std::u16string_view typeName;
};
struct TypeKey {
    const void* assembly;
    std::u16string typeName;
    TypeKeyView view() const { return {assembly, typeName}; }
    bool operator==(const TypeKey&) const = default;
    bool operator==(const TypeKeyView& other) const {
        return assembly == other.assembly && typeName == other.typeName;
    }
};
struct TypeKeyHash {
    using is_transparent = void;
    std::size_t operator()(const TypeKeyView& key) const noexcept {
        return std::hash<const void*>{}(key.assembly) * 31 + std::hash<std::u16string_view>{}(key.typeName);
    }
    std::size_t operator()(const TypeKey& key) const noexcept { return (*this)(key.view()); }
};

// A type a host record named: its System.Type, owned, and the runtime's identity of it, which lives as long
// as the type and answers a lookup that needs no System.Type object.
struct KeptType {
    mono::GcHandle type;
    MonoType* identity;
};

class DomainState : public PerDomain<DomainState> {
  public:
    explicit DomainState(MonoDomain* domain) : registry(AssemblyPathRegistry::of(domain)) {}

    // The domain's only initialised server, or null.
    std::atomic<CrossDomainServer*> instance{nullptr};
    AssemblyPathRegistry& registry;
    // Positive lookups of the entry points; failed ones are never kept.
    LookupCache<AssemblyKey, LoadedAssembly, AssemblyKeyHash> assemblies;
    LookupCache<TypeKey, KeptType, TypeKeyHash> types;

    CrossDomainServer* adopt(std::unique_ptr<CrossDomainServer> server);

  private:
    std::mutex m_serversLock;
    std::vector<std::unique_ptr<CrossDomainServer>> m_servers;
};

} // namespace ql
