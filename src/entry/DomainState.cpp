#include "DomainState.h"

#include "CrossDomainServer.h"

namespace ql {
namespace {

std::mutex g_tableLock;
std::unordered_map<MonoDomain*, std::unique_ptr<DomainState>>& table() {
    static auto* states = new std::unordered_map<MonoDomain*, std::unique_ptr<DomainState>>();
    return *states; // never destroyed: host threads may still call in while the process exits
}

} // namespace

void PathRegistry::record(const std::u16string& key, std::u16string_view path) {
    record(entry(key), path);
}

std::u16string* PathRegistry::entry(const std::u16string& key) {
    std::lock_guard guard(lock);
    return &paths[key];
}

void PathRegistry::record(std::u16string* entry, std::u16string_view path) {
    std::lock_guard guard(lock);
    if (*entry != path) entry->assign(path);
}

DomainState& DomainState::of(MonoDomain* domain) {
    std::lock_guard lock(g_tableLock);
    auto& slot = table()[domain];
    if (!slot) slot = std::make_unique<DomainState>();
    return *slot;
}

DomainState& DomainState::current() {
    return of(mono_domain_get());
}

CrossDomainServer* DomainState::adopt(std::unique_ptr<CrossDomainServer> server) {
    std::lock_guard lock(m_serversLock);
    m_servers.push_back(std::move(server));
    return m_servers.back().get();
}

} // namespace ql
