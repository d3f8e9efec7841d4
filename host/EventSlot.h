// One slot of an event record as this host handles it: what its data area holds, an answer written into it,
// and the release of its host data.
#pragma once

#include "qlrt.h"

#include <cstdint>

namespace qlrt {

class EventSlot {
  public:
    // Bytes of every data area the library makes.
    static constexpr uint32_t kDataAreaSize = 8;

    // A null record is a slot without data: every operation does nothing.
    explicit EventSlot(QLEParamInfo* record) : m_record(record) {}

    // The slot as a handler sees it; typeName is set by the caller, which owns its text.
    void describe(QLRTEventParam& param) const;
    // Releases the host data by the slot's descriptor and zeroes the area; the descriptor and the area stay.
    // Data that the descriptor cannot describe inside the area, or refuses to release, is left as it is.
    void releaseData() const;
    // True when a value of td fits the data area, so the library can read it and release it.
    static bool fitsDataArea(IqlTypeDescriptor* td);
    // Replaces the slot's value by size bytes (1 to kDataAreaSize) of host data of td; the slot then holds
    // one reference to td and owns what the bytes hold.
    void answer(IqlTypeDescriptor* td, const void* value, uint32_t size) const;
    // Releases the slot's value and descriptor and leaves it without one.
    void clear() const;

    bool hasDataArea() const { return m_record != nullptr && m_record->data != nullptr; }

  private:
    QLEParamInfo* m_record;
};

} // namespace qlrt
