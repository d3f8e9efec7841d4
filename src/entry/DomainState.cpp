/*
 * Takes ownership of a new server under the lock and returns its address, which stays valid when
 * the vector grows.
 */
#include "DomainState.h"

#include "CrossDomainServer.h"

namespace ql {

CrossDomainServer* DomainState::adopt(std::unique_ptr<CrossDomainServer> server) {
    std::lock_guard lock(m_serversLock);
    m_servers.push_back(std::move(server));
    return m_servers.back().get();
}

} // namespace ql
