#pragma once
// What the library keeps per application domain, in a table keyed by domain: the domain's server, the
// servers made in it, and its assembly path registry. Entries live as long as the process.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <mono/metadata/appdomain.h>

namespace ql {

class CrossDomainServer;

struct PathRegistry {
    // Re-entrant: a load under the lock may ask the resolver again on the same thread.
    std::recursive_mutex lock;
    std::unordered_map<std::u16string, std::u16string> paths;
};

class DomainState {
  public:
    // The state of `domain`, made on first use.
    static DomainState& of(MonoDomain* domain);
    static DomainState& current();

    // The domain's only initialised server (m_instance), or null.
    std::atomic<CrossDomainServer*> instance{nullptr};
    PathRegistry registry;

    CrossDomainServer* adopt(std::unique_ptr<CrossDomainServer> server);

  private:
    std::mutex m_serversLock;
    std::vector<std::unique_ptr<CrossDomainServer>> m_servers;
};

} // namespace ql
