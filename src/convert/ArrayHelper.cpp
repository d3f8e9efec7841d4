/*
 * Computes how many elements a host array holds and steps through their addresses in storage
 * order. The HostArrayWalk constructor checks the rank, loads the sizes from the block or view
 * record, then sets the first address and the count; Next moves index and address together. The
 * walk keeps a reference to the element descriptor and pointers into host memory, so both must
 * outlive it. Next has no end test: callers stop after Count elements.
 */
#include "ArrayHelper.h"

#include "QLConvert.h"
#include "SlotAccess.h"

#include "core/DNError.h"
#include "platform/Utf.h"

#include <bit>
#include <string>

namespace ql {
namespace {

int bitLength(std::int32_t value) {
    return std::bit_width(static_cast<std::uint32_t>(value));
}

// The count rule over sizes `stride` bytes apart; the bit-length test keeps every product below 2^30.
std::int32_t countElements(std::int32_t rank, const void* firstSize, std::size_t stride) {
    const auto* at = static_cast<const std::uint8_t*>(firstSize);
    std::int32_t result = 1;
    for (std::int32_t dim = 0; dim < rank; ++dim, at += stride) {
        const auto size = slot::load<std::int32_t>(at);
        if (size < 0) return -1;
        // 1000 x 1000 passes (10 + 10 bits), while 16384 x 32768 is refused (15 + 16 = 31)
        // although 2^29 would fit. A zero size has 0 bits and doesn't end the loop, so a later
        // negative size still gives -1.
        if (bitLength(result) + bitLength(size) >= 31) return -1;
        result *= size;
    }
    return result;
}

} // namespace

std::int32_t ArrayHelper::GetTotalNumberOfArrayElements(std::int32_t rank, const void* firstSize) {
    return countElements(rank, firstSize, 4);
}

std::int32_t ArrayHelper::GetTotalNumberOfSubArrayElements(std::int32_t rank, const void* firstSize) {
    return countElements(rank, firstSize, 8);
}

void ArrayHelper::CheckRank(std::int32_t rank) {
    if (rank < 0 || rank > kMaxRank)
        throw DNError(QL_ERR_CANNOT_CONVERT, u"the host array descriptor reports rank " + decimalText(rank) +
                                                 u", outside 0 to " + decimalText(kMaxRank));
}

std::int32_t ArrayHelper::ElementDataSize(const TypeDescriptorRef& element) {
    const std::int32_t size = element.GetDataSize();
    if (size < 0)
        throw DNError(QL_ERR_CANNOT_CONVERT,
                      u"the host element descriptor reports a negative data size " + decimalText(size));
    return size;
}

HostArrayWalk::HostArrayWalk(const TypeDescriptorRef& element, void* slotValue, bool isView,
                             std::int32_t rank)
    : m_element(element), m_isView(isView) {
    // Must precede the resize: a negative rank cast to size_t would ask for a huge vector.
    ArrayHelper::CheckRank(rank);
    m_bounds.resize(static_cast<std::size_t>(rank));
    m_indices.assign(static_cast<std::size_t>(rank), 0);

    std::uint8_t* block = nullptr;
    if (isView) {
        m_record = static_cast<const std::uint8_t*>(slotValue);
        if (m_record) m_data = slot::load<std::uint8_t*>(m_record);
    } else if (slotValue) {
        // The handle points to the block pointer; if that is null, sizes and count stay 0, as for
        // a null handle.
        block = *static_cast<std::uint8_t**>(slotValue);
    }
    for (std::int32_t dim = 0; dim < rank; ++dim) {
        if (m_record)
            m_bounds[dim].numElems = slot::load<std::int32_t>(m_record + ArrayHelper::ViewSizeOffset(dim));
        else if (block)
            m_bounds[dim].numElems = slot::load<std::int32_t>(block + 4 * dim);
    }

    m_elementSize = ArrayHelper::ElementDataSize(element);

    if (m_record) {
        m_address = element.AlignData(m_data);
        m_count =
            ArrayHelper::GetTotalNumberOfSubArrayElements(rank, m_record + ArrayHelper::kViewSizeOffset);
    } else if (block) {
        m_address = element.AlignData(block + 4 * rank);
        m_count = ArrayHelper::GetTotalNumberOfArrayElements(rank, block);
    }
}

// Addresses are computed in unsigned arithmetic: a view may step backwards, and a lying one must not make
// the walk itself undefined.
std::uintptr_t HostArrayWalk::viewOffset() const {
    std::uintptr_t offset = 0;
    for (std::int32_t dim = 0; dim < Rank(); ++dim) {
        const auto distance = slot::load<std::int32_t>(m_record + ArrayHelper::ViewDistanceOffset(dim));
        // With distances 12 and 4, index (1, 2) gives 1 * 12 + 2 * 4 = 20 bytes from the data
        // pointer.
        offset += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(m_indices[dim]) * distance);
    }
    return offset;
}

void HostArrayWalk::Next() {
    // Rank 0 has no last dimension to step; IncIndices would index at -1.
    if (Rank() > 0) QLConvert::IncIndices(m_indices.data(), Rank(), Rank() - 1, m_bounds.data(), false);
    // A view restarts from its data pointer each time, whereas a block steps on from the previous
    // aligned address, so alignment padding accumulates.
    const std::uintptr_t next =
        m_isView ? reinterpret_cast<std::uintptr_t>(m_data) + viewOffset()
                 : reinterpret_cast<std::uintptr_t>(m_address) + static_cast<std::uintptr_t>(m_elementSize);
    m_address = m_element.AlignData(reinterpret_cast<void*>(next));
}

} // namespace ql
