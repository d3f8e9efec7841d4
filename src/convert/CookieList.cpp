/*
 * Doubles a full list's storage, allocating and copying before any member changes, so a failed
 * allocation leaves it intact.
 */
#include "CookieList.h"

#include <algorithm>

namespace ql {

void CookieList::reserveOne() {
    if (m_size != m_capacity) return;
    const std::size_t capacity = 2 * m_capacity;
    auto bigger = std::make_unique<std::uint32_t[]>(capacity);
    std::copy(m_data, m_data + m_size, bigger.get());
    m_heap = std::move(bigger);
    m_data = m_heap.get();
    m_capacity = capacity;
}

} // namespace ql
