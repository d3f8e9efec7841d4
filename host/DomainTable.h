// The entry tables of the domains a host attached, through which it closes the object id behind a cookie
// it releases: that handle belongs to the cookie once the library has issued it.
#pragma once

#include "qlrt.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace qlrt {

class DomainTable {
  public:
    // A null setup forgets the domain. Throws std::bad_alloc.
    void attach(int32_t domain, const QLAppDomainSetup* setup);
    // Closes objectId with the attached domain's DNCloseInstance, outside the table's lock since the library
    // may call the host back; its result is not this host's concern. Nothing for a domain not attached.
    void closeInstance(int32_t domain, int32_t objectId) const;
    // The attached domain's table; null when the domain is not attached.
    const QLAppDomainSetup* find(int32_t domain) const;

  private:
    const QLAppDomainSetup* setupOf(int32_t domain) const;

    mutable std::shared_mutex m_mutex;
    std::unordered_map<int32_t, const QLAppDomainSetup*> m_setups;
    // Every released cookie looks its domain up: each thread keeps its last answer while no attachment
    // changed the table.
    std::atomic<uint64_t> m_version{1};
};

} // namespace qlrt
