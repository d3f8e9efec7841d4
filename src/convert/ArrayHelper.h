#pragma once
// The layouts of host arrays, shared by the array conversions and the release of arrays.
//
// Handle form: the slot holds a handle to a block of one signed 32-bit size per dimension, then the
// elements from AlignData(block + 4 * rank), row-major, every element start passed through AlignData again.
// View form: the slot holds a pointer to a record of the data pointer (the element at index 0 everywhere)
// followed by a (size, byte distance) pair of signed 32-bit values per dimension; element (i0, ...) starts at
// AlignData(data + sum of i_d * distance_d). A null handle or record is an empty array.
#include "TypeDescriptorRef.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ql {

// One dimension of an array walk: host arrays start at 0, .NET arrays where GetLowerBound says.
struct ArrayBounds {
    std::int32_t lBound = 0;
    std::int32_t numElems = 0;
};

class ArrayHelper {
  public:
    // The product of the rank dimension sizes starting at firstSize, 4 bytes apart (array block) or 8 bytes
    // apart (view record). -1 for a negative size, or when the bit lengths of the running product and the
    // next size add up to 31 or more (which refuses some products that would fit). 1 for rank 0.
    static std::int32_t GetTotalNumberOfArrayElements(std::int32_t rank, const void* firstSize);
    static std::int32_t GetTotalNumberOfSubArrayElements(std::int32_t rank, const void* firstSize);

    // Offsets in a view record, at this process's pointer size (4 + 8d and 8 + 8d with 4-byte pointers).
    static constexpr std::size_t kViewSizeOffset = offsetof(NDimensionalSubArray, dims);
    static std::size_t ViewSizeOffset(std::int32_t dim) { return kViewSizeOffset + 8 * std::size_t(dim); }
    static std::size_t ViewDistanceOffset(std::int32_t dim) { return ViewSizeOffset(dim) + 4; }

    // The most dimensions a host array may have; a descriptor reporting more, or a negative rank, is
    // refused with DNError 1173 before any host memory is read. (.NET arrays stop at 32.)
    static constexpr std::int32_t kMaxRank = 64;
    static void CheckRank(std::int32_t rank);
    // GetDataSize of an element (of an array or a cluster); a negative size, which would walk backwards
    // over host memory, is refused with DNError 1173.
    static std::int32_t ElementDataSize(const TypeDescriptorRef& element);
};

// The elements of one host array in storage order (last dimension fastest), in handle or view form. Reads
// the dimension sizes, the element size and the first element from the slot value; Next advances the index
// (IncIndices) and moves to the next element's address exactly as the layout says. A walk never reads an
// element itself: callers convert or release what Address points at, Count times.
class HostArrayWalk {
  public:
    // slotValue: the 4-byte value of the data slot (array handle, or view record pointer), may be null.
    // Raises DNError 1173 for a rank outside 0 to kMaxRank or a negative element size.
    HostArrayWalk(const TypeDescriptorRef& element, void* slotValue, bool isView, std::int32_t rank);

    std::int32_t Rank() const { return static_cast<std::int32_t>(m_bounds.size()); }
    // Per dimension: lBound 0 and the host's size (0 without data).
    const std::vector<ArrayBounds>& Bounds() const { return m_bounds; }
    std::int32_t ElementSize() const { return m_elementSize; }
    // The element count of the count rule: -1 when refused, 0 without data.
    std::int32_t Count() const { return m_count; }
    // The current element: the first until Next is called; null without data.
    void* Address() const { return m_address; }
    // The current element's index, one per dimension.
    const std::vector<std::int32_t>& Indices() const { return m_indices; }
    void Next();

  private:
    std::uintptr_t viewOffset() const;

    const TypeDescriptorRef& m_element;
    bool m_isView;
    std::int32_t m_elementSize = 0;
    std::int32_t m_count = 0;
    std::uint8_t* m_data = nullptr; // the view's data pointer
    const std::uint8_t* m_record = nullptr;
    void* m_address = nullptr;
    std::vector<ArrayBounds> m_bounds;
    std::vector<std::int32_t> m_indices;
};

} // namespace ql
