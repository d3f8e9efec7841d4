// Where an array handle's block keeps its sizes and its elements, for one array descriptor of this host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qlrt {

class TypeDescriptor;

class ArrayLayout {
  public:
    explicit ArrayLayout(const TypeDescriptor& array);

    int32_t rank() const { return m_rank; }
    // Offset of the first element: the sizes, padded to the element's alignment.
    size_t headerBytes() const { return m_header; }
    // Distance between element starts: the element's size, padded to its alignment.
    size_t stride() const { return m_stride; }

    // The number of elements of these sizes (1 for rank 0); none for a negative size or more than INT32_MAX.
    std::optional<int64_t> count(const int32_t* dims) const;
    // The bytes a block of these sizes takes; none when count() has none or the block passes INT32_MAX.
    std::optional<uint32_t> blockBytes(const int32_t* dims) const;
    // How many elements a block of blockSize bytes really holds: as many as its sizes say, at most as many as
    // fit; all that fit when the sizes are negative or too large; 0 when the block is too small for its own
    // sizes.
    int64_t elementsInside(const uint8_t* block, uint32_t blockSize) const;

    uint8_t* element(uint8_t* block, int64_t linear) const {
        return block + m_header + static_cast<size_t>(linear) * m_stride;
    }

  private:
    int32_t m_rank;
    size_t m_header;
    size_t m_stride;
};

} // namespace qlrt
