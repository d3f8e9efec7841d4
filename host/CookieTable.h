// The host's object table behind .NET refnums: cookie -> (domain, object id, who releases it).
#pragma once

#include "qlrt.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace qlrt {

class CookieTable {
  public:
    // Throws std::bad_alloc. Never returns 0, nor a cookie that is live.
    uint32_t issue(const QLRTCookieEntry& entry);
    enum class Releaser { Anyone, Host };
    // Invalidates a live cookie and answers its entry. With Releaser::Host only a cookie the host frees
    // (hostFrees 1) is released; one the library frees stays live. None when nothing was released.
    std::optional<QLRTCookieEntry> release(uint32_t cookie, Releaser by = Releaser::Anyone);
    std::optional<QLRTCookieEntry> find(uint32_t cookie) const;
    int64_t live() const;

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<uint32_t, QLRTCookieEntry> m_entries;
    // A sequence rather than reuse of freed values, so a stale cookie stays unknown instead of naming a
    // newer object.
    uint32_t m_next = 1;
};

} // namespace qlrt
