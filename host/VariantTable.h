// Host variants: each owns a data area holding one value of its content type, and what that value owns.
#pragma once

#include "TypeNameTable.h"
#include "qlrt.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qlrt {

class TypeDescriptor;

// The .NET type a variant was prepared for, as the host records it.
struct VariantType {
    int32_t domain = 0;
    TypeNameTable::Utf8 typeName; // null when none
    TypeNameTable::Utf8 elementTypeName;
    int32_t arrayRank = 0;
};

// A data area and the descriptor reference that says what it holds; releasing it releases what the value
// owns (the descriptor's DisposeData), then the reference.
class VariantContent {
  public:
    VariantContent() = default;
    // An untyped area of size zero bytes. Throws std::bad_alloc.
    explicit VariantContent(uint32_t size);
    // An area for one value of td, at its default; takes over the caller's reference. Throws std::bad_alloc
    // (the reference is then released).
    explicit VariantContent(TypeDescriptor* td);
    VariantContent(VariantContent&& other) noexcept;
    VariantContent& operator=(VariantContent&& other) noexcept;
    VariantContent(const VariantContent&) = delete;
    VariantContent& operator=(const VariantContent&) = delete;
    ~VariantContent();

    TypeDescriptor* descriptor() const { return m_td; }
    uint8_t* data() const { return m_data.get(); }
    uint32_t size() const { return m_size; }

  private:
    void reset() noexcept;

    std::unique_ptr<uint8_t[]> m_data;
    uint32_t m_size = 0;
    TypeDescriptor* m_td = nullptr;
};

} // namespace qlrt

// Completes the header's opaque type; only the table creates or frees one.
struct QlVariant {
    qlrt::VariantType type;
    qlrt::VariantContent content;
};

namespace qlrt {

class VariantTable {
  public:
    // Throws std::bad_alloc.
    QlVariant* create(VariantType type, VariantContent content);
    // Gives a live variant a new type and content; the old content is released outside the lock. False for
    // an unknown variant (content is then released).
    bool retype(QlVariant* variant, VariantType type, VariantContent content);
    bool destroy(QlVariant* variant);
    // What QLRTVariantGetContent reports; false for an unknown variant.
    bool describe(QlVariant* variant, QLRTVariantContent* out) const;
    int64_t live() const;

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<QlVariant*, std::unique_ptr<QlVariant>> m_variants;
};

} // namespace qlrt
