#pragma once
// The fuzzer's bytes read as a stream of choices. Past the end every read answers 0, so a short input is
// still a complete (small) case and the same bytes always decide the same way.
#include <cstddef>
#include <cstdint>

namespace qlfuzz {

class FuzzInput {
  public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t byte();
    std::uint32_t u32();
    // A value in [0, n); 0 for n <= 1.
    std::uint32_t below(std::uint32_t n);
    // True one time in n (once the input is used up, never).
    bool oneIn(std::uint32_t n);
    // Fills n bytes (zeros past the end).
    void fill(void* to, std::size_t n);
    bool exhausted() const { return m_offset >= m_size; }

  private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_offset = 0;
};

} // namespace qlfuzz
