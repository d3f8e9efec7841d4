/*
 * Makes the process's one host on first use and announces it to the library, releases cookies
 * together with the object ids behind them, and gathers the tables' live counts for the caller.
 */
#include "HostRuntime.h"

#include "LibraryAnnouncement.h"
#include "TypeDescriptors.h"

namespace qlrt {

HostRuntime& HostRuntime::instance() {
    static HostRuntime* const host = [] {
        auto* made = new HostRuntime();
        LibraryAnnouncement::announce(); // the host has started
        return made;
    }();
    return *host;
}

bool HostRuntime::releaseCookie(uint32_t cookie, CookieTable::Releaser by) {
    auto entry = cookies.release(cookie, by);
    if (!entry) return false;
    domains.closeInstance(entry->domain, entry->objectId);
    return true;
}

QLRTCounters HostRuntime::counters() const {
    // Each count is read by its own call, so the numbers may belong to slightly different moments
    // while other threads work.
    QLRTCounters c{};
    c.handles = heap.liveHandles();
    c.pointers = heap.livePointers();
    c.paths = paths.live();
    c.variants = variants.live();
    c.cookies = cookies.live();
    c.descriptors = TypeDescriptor::liveReferences();
    c.rejected = m_rejected.load(std::memory_order_relaxed);
    return c;
}

} // namespace qlrt
