#include "DomainTable.h"

namespace qlrt {

void DomainTable::attach(int32_t domain, const QLAppDomainSetup* setup) {
    std::unique_lock lock(m_mutex);
    if (setup)
        m_setups.insert_or_assign(domain, setup);
    else
        m_setups.erase(domain);
}

void DomainTable::closeInstance(int32_t domain, int32_t objectId) const {
    dCloseInstance close = nullptr;
    {
        std::shared_lock lock(m_mutex);
        auto it = m_setups.find(domain);
        if (it == m_setups.end()) return;
        close = it->second->DNCloseInstance;
    }
    if (close) close(objectId, 0);
}

} // namespace qlrt
