#include "EventRegistry.h"

#include <mutex>

namespace qlrt {

void EventRegistry::add(void* viReference, const EventRegistration& registration) {
    std::unique_lock lock(m_mutex);
    m_registrations.insert_or_assign(viReference, registration);
}

bool EventRegistry::remove(void* viReference) {
    std::unique_lock lock(m_mutex);
    return m_registrations.erase(viReference) != 0;
}

std::optional<EventRegistration> EventRegistry::find(void* viReference) const {
    std::shared_lock lock(m_mutex);
    auto it = m_registrations.find(viReference);
    if (it == m_registrations.end()) return std::nullopt;
    return it->second;
}

} // namespace qlrt
