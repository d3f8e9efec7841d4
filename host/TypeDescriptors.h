// The reference host's type descriptors: one object per descriptor, whose table is that of the most derived
// interface it answers, so every interface pointer of it is the object itself.
#pragma once

#include "qlrt_types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace qlrt {

class TypeDescriptor {
  public:
    enum class Shape { Leaf, Cluster, Timestamp, Measure };
    static constexpr int kSlots = 11;

    static TypeDescriptor* makeLeaf(int32_t code, int32_t size, int32_t align);
    static TypeDescriptor* makeCluster(std::vector<TypeDescriptor*> elements, bool packed);
    static TypeDescriptor* makeTimestamp(bool packed);
    static TypeDescriptor* makeMeasure(int32_t kind, TypeDescriptor* cluster);

    // This host's descriptor behind td, or null for a foreign or released pointer.
    static TypeDescriptor* find(const void* td);
    static int64_t liveReferences() { return s_references.load(); }

    IqlTypeDescriptor* asInterface() { return reinterpret_cast<IqlTypeDescriptor*>(this); }
    uint32_t addRef();
    uint32_t release();

    int32_t code() const { return m_code; }
    int32_t size() const { return m_size; }
    int32_t align() const { return m_align; }
    void failSlot(int slot, int32_t result) { m_failures[slot].store(result); }

  private:
    friend struct Slots;
    TypeDescriptor(const void* vtable, Shape shape, int32_t code, int32_t size, int32_t align);
    ~TypeDescriptor();
    static TypeDescriptor* publish(TypeDescriptor* made);

    int32_t failure(int slot) const { return m_failures[slot].load(std::memory_order_relaxed); }
    void init(uint8_t* data) const;
    void dispose(uint8_t* begin, uint8_t* end) const;
    void disposeOne(uint8_t* data) const;

    const void* m_vtable; // first: the object is its own interface pointer
    std::atomic<uint32_t> m_references{1};
    Shape m_shape;
    int32_t m_code;
    int32_t m_size;
    int32_t m_align;
    int32_t m_measureKind = 0;
    std::vector<TypeDescriptor*> m_elements; // clusters: owned references
    std::vector<int32_t> m_offsets;
    TypeDescriptor* m_cluster = nullptr; // measures of other kinds: an owned reference
    std::array<std::atomic<int32_t>, kSlots> m_failures{};

    static std::atomic<int64_t> s_references;
    static std::mutex s_registryLock;
    static std::unordered_set<const void*>* s_registry;
};

} // namespace qlrt
