#include "CookieTable.h"

namespace qlrt {

uint32_t CookieTable::issue(const QLRTCookieEntry& entry) {
    std::lock_guard lock(m_mutex);
    while (m_next == 0 || m_entries.contains(m_next))
        ++m_next;
    const uint32_t cookie = m_next;
    m_entries.emplace(cookie, entry);
    ++m_next;
    return cookie;
}

std::optional<QLRTCookieEntry> CookieTable::release(uint32_t cookie, Releaser by) {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(cookie);
    if (it == m_entries.end() || (by == Releaser::Host && !it->second.hostFrees)) return std::nullopt;
    const QLRTCookieEntry entry = it->second;
    m_entries.erase(it);
    return entry;
}

std::optional<QLRTCookieEntry> CookieTable::find(uint32_t cookie) const {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(cookie);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
}

int64_t CookieTable::live() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_entries.size());
}

} // namespace qlrt
