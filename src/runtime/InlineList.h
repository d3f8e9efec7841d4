#pragma once
// A list that keeps its first N elements in place and only moves to the heap beyond them: the few handles
// and arguments of one call cost no allocation.
#include <array>
#include <cstddef>
#include <vector>

namespace ql {

template <typename T, std::size_t N> class InlineList {
  public:
    void push_back(const T& value) {
        if (m_size < N) {
            m_inline[m_size] = value;
        } else {
            if (m_size == N) m_heap.assign(m_inline.begin(), m_inline.end());
            m_heap.push_back(value);
        }
        ++m_size;
    }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    T* begin() { return m_size > N ? m_heap.data() : m_inline.data(); }
    T* end() { return begin() + m_size; }
    const T* begin() const { return m_size > N ? m_heap.data() : m_inline.data(); }
    const T* end() const { return begin() + m_size; }
    T& operator[](std::size_t i) { return begin()[i]; }
    const T& operator[](std::size_t i) const { return begin()[i]; }

  private:
    std::array<T, N> m_inline{};
    std::vector<T> m_heap;
    std::size_t m_size = 0;
};

} // namespace ql
