// Host variants: each owns its data area. Typed content arrives with the host type descriptors.
#pragma once

#include "qlrt.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

// Completes the header's opaque type; only the table creates or frees one.
struct QlVariant {
    std::unique_ptr<uint8_t[]> data;
    uint32_t size = 0;
};

namespace qlrt {

class VariantTable {
  public:
    // A zero-filled data area of size bytes. Throws std::bad_alloc.
    QlVariant* create(uint32_t size);
    bool destroy(QlVariant* variant);
    int64_t live() const;

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<QlVariant*, std::unique_ptr<QlVariant>> m_variants;
};

} // namespace qlrt
