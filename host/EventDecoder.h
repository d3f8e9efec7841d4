// An event record decoded for a handler. Usual events fit the storage inside the decoder, which lives on the
// delivering thread's stack, so a delivery allocates nothing.
#pragma once

#include "qlrt.h"

#include <array>
#include <cstddef>
#include <memory>

namespace qlrt {

class EventDecoder {
  public:
    EventDecoder() = default;
    EventDecoder(const EventDecoder&) = delete;
    EventDecoder& operator=(const EventDecoder&) = delete;

    // Fills event() from record; null parameter records (or a null array) are slots without data. False when
    // memory beyond the inline storage cannot be had (injected failures apply to it).
    bool decode(QLEventCbkInfo* record);
    QLRTEvent* event() { return &m_event; }

  private:
    static constexpr size_t kInlineParams = 8;
    static constexpr size_t kInlineText = 512;

    // Storage for n entries: the inline array or one heap block. Throws std::bad_alloc.
    template <typename T, size_t N>
    T* storage(std::array<T, N>& inlineArea, std::unique_ptr<T[]>& heapArea, size_t n);

    // The inline areas are left unfilled: decode() writes every entry and byte it hands out, and zeroing
    // a kilobyte on each delivery costs more than the decoding.
    QLRTEvent m_event{};
    std::array<QLRTEventParam, kInlineParams> m_inlineParams;
    std::unique_ptr<QLRTEventParam[]> m_heapParams;
    std::array<char, kInlineText> m_inlineText;
    std::unique_ptr<char[]> m_heapText;
};

} // namespace qlrt
