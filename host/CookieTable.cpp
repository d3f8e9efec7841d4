/*
 * Issues nonzero cookies and finds their entries by direct index, with no probing: a cookie sits
 * at its low bits or nowhere, and the full value stored there exposes a stale one. Public methods
 * take m_lock; placeOf() and grow() rely on it being held.
 */
#include "CookieTable.h"

namespace qlrt {

CookieTable::Place* CookieTable::placeOf(uint32_t cookie) const {
    if (m_places.empty() || cookie == 0) return nullptr;
    Place& place = m_places[cookie & (m_places.size() - 1)];
    return place.cookie == cookie ? &place : nullptr;
}

void CookieTable::grow() {
    std::vector<Place> bigger(m_places.empty() ? kFirstCapacity : m_places.size() * 2);
    for (const Place& place : m_places)
        if (place.cookie != 0) bigger[place.cookie & (bigger.size() - 1)] = place;
    m_places.swap(bigger);
}

uint32_t CookieTable::issue(const QLRTCookieEntry& entry) {
    std::lock_guard lock(m_lock);
    // At most half full, so a free place is near.
    if ((m_live + 1) * 2 > m_places.size()) grow();
    const std::size_t mask = m_places.size() - 1;
    // If cookie 1 is still live among 64 places, 65 maps to place 1 too and is skipped for 66.
    // Zero is passed over when the counter wraps.
    while (m_next == 0 || m_places[m_next & mask].cookie != 0)
        ++m_next;
    const uint32_t cookie = m_next;
    m_places[cookie & mask] = Place{cookie, entry};
    ++m_live;
    ++m_next;
    return cookie;
}

std::optional<QLRTCookieEntry> CookieTable::release(uint32_t cookie, Releaser by) {
    std::lock_guard lock(m_lock);
    Place* place = placeOf(cookie);
    if (!place || (by == Releaser::Host && !place->entry.hostFrees)) return std::nullopt;
    const QLRTCookieEntry entry = place->entry;
    *place = Place{};
    --m_live;
    return entry;
}

std::optional<QLRTCookieEntry> CookieTable::find(uint32_t cookie) const {
    std::lock_guard lock(m_lock);
    const Place* place = placeOf(cookie);
    if (!place) return std::nullopt;
    return place->entry;
}

int64_t CookieTable::live() const {
    std::lock_guard lock(m_lock);
    return static_cast<int64_t>(m_live);
}

} // namespace qlrt
