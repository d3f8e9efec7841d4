/*
 * Makes, re-prepares, reports and destroys variants: pooled blocks whose content pairs a data area
 * with the descriptor that can release it. Content is built before it is moved into a variant, so
 * a failed allocation leaves no half-made variant behind. A pointer from a caller goes to the
 * pool's hold or retire first, and the variant's fields are touched after a positive answer. Each
 * successful hold ends in letGo.
 */
#include "VariantTable.h"

#include "BlockPool.h"
#include "TypeDescriptors.h"

#include <cstring>
#include <utility>

namespace {

// Never destroyed: the library may destroy variants while the process exits.
qlrt::BlockPool& variantPool() {
    static auto* pool = new qlrt::BlockPool(sizeof(QlVariant), alignof(QlVariant));
    return *pool;
}

} // namespace

// The requested size is ignored: blocks have sizeof(QlVariant) bytes, so a larger derived type
// would not fit.
void* QlVariant::operator new(std::size_t) {
    return variantPool().take();
}

void QlVariant::operator delete(void* block) noexcept {
    variantPool().give(block);
}

namespace qlrt {

// Overwrites m_data without freeing it, so the object must hold no area yet. A size of 16 stays
// inline; 17 takes a block.
void VariantContent::allocate(uint32_t size) {
    // new[] aligns past every alignment a descriptor of this host asks for, as does the inline area.
    m_data = size <= kInlineSize ? m_inline : new uint8_t[size];
    std::memset(m_data, 0, size != 0 ? size : 1);
    m_size = size;
}

VariantContent::VariantContent(uint32_t size) {
    allocate(size);
}

VariantContent::VariantContent(TypeDescriptor* td) : m_td(td) {
    // A constructor that throws gets no destructor call, so td's reference has to be given back
    // here.
    try {
        allocate(static_cast<uint32_t>(td->size()));
    } catch (...) {
        m_td = nullptr;
        td->release();
        throw;
    }
    td->init(m_data);
}

void VariantContent::takeOver(VariantContent& other) noexcept {
    // An inline pointer cannot be handed on, as it points into other; the bytes are copied and
    // m_data aimed at this object's own array.
    if (other.m_data == other.m_inline) {
        std::memcpy(m_inline, other.m_inline, kInlineSize);
        m_data = m_inline;
    } else {
        m_data = other.m_data;
    }
    m_size = std::exchange(other.m_size, 0);
    m_td = std::exchange(other.m_td, nullptr);
    other.m_data = nullptr;
}

VariantContent::VariantContent(VariantContent&& other) noexcept {
    takeOver(other);
}

VariantContent& VariantContent::operator=(VariantContent&& other) noexcept {
    if (this != &other) {
        reset();
        takeOver(other);
    }
    return *this;
}

VariantContent::~VariantContent() {
    reset();
}

void VariantContent::reset() noexcept {
    if (m_td) {
        // The value goes before the reference, because disposing of it needs the descriptor.
        if (m_data) m_td->dispose(m_data, m_data + m_size);
        m_td->release();
        m_td = nullptr;
    }
    if (m_data != m_inline) delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}

QlVariant* VariantTable::create(VariantType type, VariantContent content) {
    auto* variant = new QlVariant{std::move(type), std::move(content)};
    m_live.fetch_add(1, std::memory_order_relaxed);
    variantPool().markLive(variant);
    return variant;
}

// The old content, swapped into `content`, is released after the variant is let go.
uint8_t* VariantTable::retype(QlVariant* variant, VariantType type, VariantContent content) {
    if (!variantPool().hold(variant)) return nullptr;
    variant->type = std::move(type);
    std::swap(variant->content, content);
    // Read after the swap, since a small area now lies inside the variant, and before letGo, after
    // which another thread may retype it.
    uint8_t* data = variant->content.data();
    variantPool().letGo(variant);
    return data;
}

bool VariantTable::destroy(QlVariant* variant) {
    if (!variantPool().retire(variant)) return false;
    m_live.fetch_sub(1, std::memory_order_relaxed);
    delete variant;
    return true;
}

bool VariantTable::describe(QlVariant* variant, QLRTVariantContent* out) const {
    if (!variantPool().hold(variant)) return false;
    const QlVariant& v = *variant;
    *out = QLRTVariantContent{};
    out->domain = v.type.domain;
    out->typeName = v.type.typeName ? v.type.typeName->c_str() : nullptr;
    out->elementTypeName = v.type.elementTypeName ? v.type.elementTypeName->c_str() : nullptr;
    out->arrayRank = v.type.arrayRank;
    if (TypeDescriptor* td = v.content.descriptor()) {
        out->typeCode = td->code();
        out->td = td->asInterface();
    }
    out->data = const_cast<uint8_t*>(v.content.data());
    out->dataSize = v.content.size();
    variantPool().letGo(variant);
    return true;
}

int64_t VariantTable::live() const {
    return m_live.load(std::memory_order_relaxed);
}

} // namespace qlrt
