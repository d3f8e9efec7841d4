#include "ArrayLayout.h"

#include "TypeDescriptors.h"

#include <climits>
#include <cstring>

namespace qlrt {

namespace {

size_t roundUp(size_t value, size_t align) {
    return align <= 1 ? value : (value + align - 1) / align * align;
}

} // namespace

// Blocks come from malloc, aligned past any element alignment, so aligning offsets aligns addresses.
ArrayLayout::ArrayLayout(const TypeDescriptor& array)
    : m_rank(array.rank()),
      m_header(roundUp(4 * static_cast<size_t>(array.rank()), static_cast<size_t>(array.element()->align()))),
      m_stride(roundUp(static_cast<size_t>(array.element()->size()),
                       static_cast<size_t>(array.element()->align()))) {}

std::optional<int64_t> ArrayLayout::count(const int32_t* dims) const {
    int64_t n = 1;
    for (int32_t d = 0; d < m_rank; ++d) {
        if (dims[d] < 0) return std::nullopt;
        n *= dims[d];
        if (n > INT32_MAX) return std::nullopt;
    }
    return n;
}

std::optional<uint32_t> ArrayLayout::blockBytes(const int32_t* dims) const {
    const auto n = count(dims);
    if (!n) return std::nullopt;
    const uint64_t bytes = m_header + static_cast<uint64_t>(*n) * m_stride;
    if (bytes > INT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(bytes);
}

int64_t ArrayLayout::elementsInside(const uint8_t* block, uint32_t blockSize) const {
    if (blockSize < 4 * static_cast<size_t>(m_rank) || blockSize < m_header) return 0;
    int32_t dims[QLRT_MAX_RANK];
    std::memcpy(dims, block, 4 * static_cast<size_t>(m_rank));
    const auto n = count(dims);
    if (m_stride == 0) return n ? *n : 0;
    const int64_t fits = static_cast<int64_t>((blockSize - m_header) / m_stride);
    // Sizes that cannot be right still leave the elements in the block, and what they own.
    if (!n) return fits;
    return *n < fits ? *n : fits;
}

} // namespace qlrt
