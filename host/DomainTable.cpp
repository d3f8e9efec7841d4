#include "DomainTable.h"

namespace qlrt {
namespace {

struct LastDomain {
    const void* table = nullptr;
    uint64_t version = 0;
    int32_t domain = 0;
    const QLAppDomainSetup* setup = nullptr;
};
thread_local LastDomain t_lastDomain;

} // namespace

void DomainTable::attach(int32_t domain, const QLAppDomainSetup* setup) {
    std::unique_lock lock(m_mutex);
    if (setup)
        m_setups.insert_or_assign(domain, setup);
    else
        m_setups.erase(domain);
    m_version.fetch_add(1, std::memory_order_release);
}

const QLAppDomainSetup* DomainTable::setupOf(int32_t domain) const {
    LastDomain& last = t_lastDomain;
    const uint64_t version = m_version.load(std::memory_order_acquire);
    if (last.table == this && last.version == version && last.domain == domain) return last.setup;
    std::shared_lock lock(m_mutex);
    auto it = m_setups.find(domain);
    const QLAppDomainSetup* setup = it == m_setups.end() ? nullptr : it->second;
    // Kept with the version read under the lock, so a change made meanwhile is seen on the next call.
    last = LastDomain{this, m_version.load(std::memory_order_relaxed), domain, setup};
    return setup;
}

void DomainTable::closeInstance(int32_t domain, int32_t objectId) const {
    const QLAppDomainSetup* setup = setupOf(domain);
    // Read from the table at each call: the library may fill it anew.
    if (dCloseInstance close = setup ? setup->DNCloseInstance : nullptr) close(objectId, 0);
}

const QLAppDomainSetup* DomainTable::find(int32_t domain) const {
    std::lock_guard lock(m_mutex);
    auto it = m_setups.find(domain);
    return it == m_setups.end() ? nullptr : it->second;
}

} // namespace qlrt
