#include "VariantTable.h"

#include "TypeDescriptors.h"

#include <utility>

namespace qlrt {

VariantContent::VariantContent(uint32_t size) : m_data(new uint8_t[size != 0 ? size : 1]()), m_size(size) {}

VariantContent::VariantContent(TypeDescriptor* td) : m_td(td) {
    try {
        m_size = static_cast<uint32_t>(td->size());
        // new[] aligns past every alignment a descriptor of this host asks for.
        m_data.reset(new uint8_t[m_size != 0 ? m_size : 1]());
    } catch (...) {
        td->release();
        throw;
    }
    td->init(m_data.get());
}

VariantContent::VariantContent(VariantContent&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)),
      m_td(std::exchange(other.m_td, nullptr)) {}

VariantContent& VariantContent::operator=(VariantContent&& other) noexcept {
    if (this != &other) {
        reset();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
        m_td = std::exchange(other.m_td, nullptr);
    }
    return *this;
}

VariantContent::~VariantContent() {
    reset();
}

void VariantContent::reset() noexcept {
    if (m_td) {
        if (m_data) m_td->dispose(m_data.get(), m_data.get() + m_size);
        m_td->release();
        m_td = nullptr;
    }
    m_data.reset();
    m_size = 0;
}

QlVariant* VariantTable::create(VariantType type, VariantContent content) {
    auto variant = std::make_unique<QlVariant>();
    variant->type = std::move(type);
    variant->content = std::move(content);
    QlVariant* raw = variant.get();
    std::lock_guard lock(m_mutex);
    m_variants.emplace(raw, std::move(variant));
    return raw;
}

bool VariantTable::retype(QlVariant* variant, VariantType type, VariantContent content) {
    {
        std::lock_guard lock(m_mutex);
        auto it = m_variants.find(variant);
        if (it == m_variants.end()) return false;
        it->second->type = std::move(type);
        std::swap(it->second->content, content);
    }
    return true; // the old content, now in `content`, is released here, outside the lock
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

bool VariantTable::describe(QlVariant* variant, QLRTVariantContent* out) const {
    std::lock_guard lock(m_mutex);
    auto it = m_variants.find(variant);
    if (it == m_variants.end()) return false;
    const QlVariant& v = *it->second;
    *out = QLRTVariantContent{};
    out->domain = v.type.domain;
    out->typeName = v.type.typeName ? v.type.typeName->c_str() : nullptr;
    out->elementTypeName = v.type.elementTypeName ? v.type.elementTypeName->c_str() : nullptr;
    out->arrayRank = v.type.arrayRank;
    if (TypeDescriptor* td = v.content.descriptor()) {
        out->typeCode = td->code();
        out->td = td->asInterface();
    }
    out->data = v.content.data();
    out->dataSize = v.content.size();
    return true;
}

int64_t VariantTable::live() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_variants.size());
}

} // namespace qlrt
