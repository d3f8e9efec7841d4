// The reference host's type descriptors: one object per descriptor, whose table is that of the most derived
// interface it answers, so every interface pointer of it is the object itself.
#pragma once

#include "qlrt_types.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qlrt {

class TypeDescriptor {
  public:
    enum class Shape { Leaf, Raw, Cluster, Timestamp, Measure, Array, Refnum, Variant };
    static constexpr int kSlots = 11;

    static TypeDescriptor* makeLeaf(int32_t code, int32_t size, int32_t align);
    // A plain block answering any code; it owns nothing, whatever the code says its values hold.
    static TypeDescriptor* makeRaw(int32_t code, int32_t size, int32_t align);
    static TypeDescriptor* makeCluster(std::vector<TypeDescriptor*> elements, bool packed);
    static TypeDescriptor* makeTimestamp(bool packed);
    static TypeDescriptor* makeMeasure(int32_t kind, TypeDescriptor* cluster);
    static TypeDescriptor* makeArray(TypeDescriptor* element, int32_t rank, bool isView, bool readOnly,
                                     bool packed);
    static TypeDescriptor* makeRefnum(int32_t kind, QLContext* context, bool packed);
    static TypeDescriptor* makeVariant(bool packed);

    // This host's descriptor behind td, or null for a foreign or released pointer.
    static TypeDescriptor* find(const void* td);
    static int64_t liveReferences() { return s_references.load(); }

    IqlTypeDescriptor* asInterface() { return reinterpret_cast<IqlTypeDescriptor*>(this); }
    uint32_t addRef();
    uint32_t release();

    Shape shape() const { return m_shape; }
    int32_t code() const { return m_code; }
    int32_t size() const { return m_size; }
    int32_t align() const { return m_align; }
    // Arrays: the element type, the rank and the form.
    const TypeDescriptor* element() const { return m_element; }
    int32_t rank() const { return m_rank; }
    bool isView() const { return m_isView; }
    void failSlot(int slot, int32_t result) { m_failures[slot].store(result); }

    // The default value into one slot, and the release of what the values in [begin, end) own; the
    // operations behind InitData and DisposeData, without their injected failures.
    void init(uint8_t* data) const;
    void dispose(uint8_t* begin, uint8_t* end) const;
    // False when no value of the type owns anything, so releasing many of them can be skipped.
    bool ownsData() const;

  private:
    friend struct Slots;
    TypeDescriptor(const void* vtable, Shape shape, int32_t code, int32_t size, int32_t align);
    ~TypeDescriptor();
    static TypeDescriptor* publish(TypeDescriptor* made);
    // Descriptors come from one pool, which also tells this host's live descriptors from other pointers.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    int32_t failure(int slot) const { return m_failures[slot].load(std::memory_order_relaxed); }
    void disposeOne(uint8_t* data) const;
    void disposeArrayHandle(uint8_t* slot) const;
    void disposeView(uint8_t* slot) const;
    void disposeRefnum(uint8_t* slot) const;
    void disposeVariant(uint8_t* slot) const;

    const void* m_vtable; // first: the object is its own interface pointer
    std::atomic<uint32_t> m_references{1};
    Shape m_shape;
    int32_t m_code;
    int32_t m_size;
    int32_t m_align;
    int32_t m_kind = 0;                      // measure kind or refnum kind
    std::vector<TypeDescriptor*> m_elements; // clusters: owned references
    std::vector<int32_t> m_offsets;
    TypeDescriptor* m_cluster = nullptr; // measures of other kinds: an owned reference
    TypeDescriptor* m_element = nullptr; // arrays: an owned reference
    int32_t m_rank = 0;
    bool m_isView = false;
    QLContext* m_context = nullptr; // .NET refnums: handed out, never owned
    std::array<std::atomic<int32_t>, kSlots> m_failures{};

    static std::atomic<int64_t> s_references;
};

} // namespace qlrt
