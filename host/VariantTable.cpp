#include "VariantTable.h"

namespace qlrt {

QlVariant* VariantTable::create(uint32_t size) {
    auto variant = std::make_unique<QlVariant>();
    variant->data = std::make_unique<uint8_t[]>(size != 0 ? size : 1);
    variant->size = size;
    QlVariant* raw = variant.get();
    std::lock_guard lock(m_mutex);
    m_variants.emplace(raw, std::move(variant));
    return raw;
}

bool VariantTable::destroy(QlVariant* variant) {
    std::unique_ptr<QlVariant> owned;
    std::lock_guard lock(m_mutex);
    auto it = m_variants.find(variant);
    if (it == m_variants.end()) return false;
    owned = std::move(it->second);
    m_variants.erase(it);
    return true;
}

int64_t VariantTable::live() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_variants.size());
}

} // namespace qlrt
