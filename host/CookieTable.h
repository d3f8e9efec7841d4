// The host's object table behind .NET refnums: cookie -> (domain, object id, who releases it).
#pragma once

#include "SpinLock.h"
#include "qlrt.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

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
    // Each cookie has one place, its low bits: issuing skips the values whose place is taken, so no entry
    // is ever moved aside and nothing is allocated until the table grows, which keeps every live cookie's
    // place distinct (a doubled mask still tells apart values that differed in the old one).
    struct Place {
        uint32_t cookie = 0; // 0: free
        QLRTCookieEntry entry{};
    };
    static constexpr std::size_t kFirstCapacity = 64;

    Place* placeOf(uint32_t cookie) const;
    void grow(); // holding m_lock; throws std::bad_alloc

    mutable SpinLock m_lock; // held for a look-up or an entry; growing allocates under it
    mutable std::vector<Place> m_places;
    std::size_t m_live = 0;
    // A sequence rather than reuse of freed values, so a stale cookie stays unknown instead of naming a
    // newer object.
    uint32_t m_next = 1;
};

} // namespace qlrt
