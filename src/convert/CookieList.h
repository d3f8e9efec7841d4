#pragma once
// The cookies a conversion had the host issue and releases itself at its end. A conversion holds a few (an
// event's two arguments, say), so the first few lie inside the list and cost no allocation.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace ql {

class CookieList {
  public:
    CookieList() = default;
    CookieList(const CookieList&) = delete;
    CookieList& operator=(const CookieList&) = delete;

    // Room for one more, so that adding it cannot fail. Throws std::bad_alloc.
    void reserveOne();
    // After reserveOne.
    void add(std::uint32_t cookie) noexcept { m_data[m_size++] = cookie; }
    void clear() noexcept { m_size = 0; }
    const std::uint32_t* begin() const noexcept { return m_data; }
    const std::uint32_t* end() const noexcept { return m_data + m_size; }

  private:
    static constexpr std::size_t kInline = 4;

    std::uint32_t m_inline[kInline];
    std::unique_ptr<std::uint32_t[]> m_heap;
    std::uint32_t* m_data = m_inline;
    std::size_t m_size = 0;
    std::size_t m_capacity = kInline;
};

} // namespace ql
