/*
 * Keeps handlers by VI reference and answers repeated look-ups on a thread without locking. Each
 * change raises m_version under the exclusive lock, which makes the answers that threads have kept
 * outdated.
 */
#include "EventRegistry.h"

#include <mutex>

namespace qlrt {
namespace {

// One answer per thread, shared by all registries, hence the table pointer. An empty registration
// is an answer too, so a reference without a handler is also found without the lock.
struct LastRegistration {
    const void* table = nullptr;
    uint64_t version = 0;
    void* viReference = nullptr;
    std::optional<EventRegistration> registration;
};
thread_local LastRegistration t_lastRegistration;

} // namespace

void EventRegistry::add(void* viReference, const EventRegistration& registration) {
    std::unique_lock lock(m_mutex);
    m_registrations.insert_or_assign(viReference, registration);
    m_version.fetch_add(1, std::memory_order_release);
}

bool EventRegistry::remove(void* viReference) {
    std::unique_lock lock(m_mutex);
    // Raised even when nothing is erased, which costs each thread just one fresh look-up.
    m_version.fetch_add(1, std::memory_order_release);
    return m_registrations.erase(viReference) != 0;
}

std::optional<EventRegistration> EventRegistry::find(void* viReference) const {
    LastRegistration& last = t_lastRegistration;
    if (last.table == this && last.viReference == viReference &&
        last.version == m_version.load(std::memory_order_acquire))
        return last.registration;
    std::shared_lock lock(m_mutex);
    auto it = m_registrations.find(viReference);
    std::optional<EventRegistration> found;
    if (it != m_registrations.end()) found = it->second;
    // Kept with the version read under the lock, so a change made meanwhile is seen on the next call.
    last = LastRegistration{this, m_version.load(std::memory_order_relaxed), viReference, found};
    return found;
}

} // namespace qlrt
