// The one reference host of the process: its tables and the misuse count behind QLRTCounters.
#pragma once

#include "CookieTable.h"
#include "DomainTable.h"
#include "EventCallback.h"
#include "HostHeap.h"
#include "PathTable.h"
#include "TypeNameTable.h"
#include "VariantTable.h"
#include "VariantTypes.h"

#include <atomic>

namespace qlrt {

class HostRuntime {
  public:
    // Never destroyed: threads of the managed runtime may still call host functions while the process
    // runs its static destructors.
    static HostRuntime& instance();

    HostHeap heap;
    PathTable paths;
    CookieTable cookies;
    VariantTable variants;
    VariantTypes variantTypes;
    EventCallback events;
    DomainTable domains;
    TypeNameTable typeNames;

    // Releases a cookie (with CookieTable::Releaser::Host only one the host frees) and closes the object id
    // behind it in its domain, when attached. False when nothing was released. Call it holding no host lock.
    bool releaseCookie(uint32_t cookie, CookieTable::Releaser by = CookieTable::Releaser::Anyone);

    void noteRejected() { m_rejected.fetch_add(1, std::memory_order_relaxed); }
    // Passes code through, counting QLRT_ERR_NOT_FOUND as a rejected object.
    int32_t checked(int32_t code) {
        if (code == QLRT_ERR_NOT_FOUND) noteRejected();
        return code;
    }
    QLRTCounters counters() const;

  private:
    HostRuntime() = default;

    std::atomic<int64_t> m_rejected{0};
};

} // namespace qlrt
