// Host variants: each owns a data area holding one value of its content type, and what that value owns.
#pragma once

#include "TypeNameTable.h"
#include "qlrt.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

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
// owns (the descriptor's DisposeData), then the reference. Small areas (every value but a large cluster)
// lie inside the object, so a variant of one costs no allocation of its own; moving moves their bytes.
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
    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint32_t size() const { return m_size; }

  private:
    static constexpr uint32_t kInlineSize = 16;

    void allocate(uint32_t size);
    void takeOver(VariantContent& other) noexcept;
    void reset() noexcept;

    uint8_t* m_data = nullptr; // m_inline or a block of its own
    uint32_t m_size = 0;
    TypeDescriptor* m_td = nullptr;
    alignas(16) uint8_t m_inline[kInlineSize];
};

} // namespace qlrt

// Completes the header's opaque type; only the table creates or frees one, from its pool.
struct QlVariant {
    qlrt::VariantType type;
    qlrt::VariantContent content;

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
};

namespace qlrt {

class VariantTable {
  public:
    // Throws std::bad_alloc.
    QlVariant* create(VariantType type, VariantContent content);
    // Gives a live variant a new type and content; the old content is released outside the lock. Answers
    // the variant's new data area, or null for an unknown variant (content is then released).
    uint8_t* retype(QlVariant* variant, VariantType type, VariantContent content);
    bool destroy(QlVariant* variant);
    // What QLRTVariantGetContent reports; false for an unknown variant.
    bool describe(QlVariant* variant, QLRTVariantContent* out) const;
    int64_t live() const;

  private:
    // Which variants are live, and who reads or changes one, is kept by the pool's marks.
    std::atomic<int64_t> m_live{0};
};

} // namespace qlrt
