// The control API for array handles and views: how tests and command-line hosts build and read the blocks
// that array descriptors describe.
#include "ArrayLayout.h"
#include "HostRuntime.h"
#include "TypeDescriptors.h"

#include <algorithm>
#include <cstring>

using qlrt::ArrayLayout;
using qlrt::HostRuntime;
using qlrt::TypeDescriptor;

namespace {

HostRuntime& host() {
    return HostRuntime::instance();
}

// The array descriptor behind td, of either form, or null.
TypeDescriptor* arrayOf(IqlTypeDescriptor* td) {
    TypeDescriptor* found = TypeDescriptor::find(td);
    // For functions that return a pointer and have no error code to give; unlike findArray, it
    // does not pass a foreign descriptor to checked.
    return found && found->shape() == TypeDescriptor::Shape::Array ? found : nullptr;
}

// 0 and the array descriptor behind td; QLRT_ERR_NOT_FOUND (misuse) for a foreign one, QLRT_ERR_ARG for a
// descriptor of this host that is no array.
int32_t findArray(IqlTypeDescriptor* td, TypeDescriptor*& array) {
    TypeDescriptor* found = TypeDescriptor::find(td);
    if (found == nullptr) return host().checked(QLRT_ERR_NOT_FOUND);
    if (found->shape() != TypeDescriptor::Shape::Array) return QLRT_ERR_ARG;
    // Written only on success, so callers may use it only after a result of 0.
    array = found;
    return 0;
}

// Goes by byte offset because the record declares a single pair, while a view of rank 3 has three
// of them in a row from that offset on.
NDimensionalSubArrayDim* dimsOf(NDimensionalSubArray* view) {
    return reinterpret_cast<NDimensionalSubArrayDim*>(reinterpret_cast<uint8_t*>(view) +
                                                      offsetof(NDimensionalSubArray, dims));
}
const NDimensionalSubArrayDim* dimsOf(const NDimensionalSubArray* view) {
    return reinterpret_cast<const NDimensionalSubArrayDim*>(reinterpret_cast<const uint8_t*>(view) +
                                                            offsetof(NDimensionalSubArray, dims));
}

// The callers are noexcept, so an exception that got past them would end the process; here it
// becomes onFailure instead. R is deduced from that argument, which is why QLRTViewNew, passing
// nullptr, has to name it.
template <typename R, typename F> R guarded(R onFailure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return onFailure;
    }
}

} // namespace

extern "C" {

// Builds a handle whose block starts with one 4-byte size per dimension, followed by the elements:
// sizes {3, 4} take 8 bytes ahead of the 12 elements. Null dims are accepted only for rank 0, and
// *out is left alone on any error.
int32_t QLRTArrayNew(IqlTypeDescriptor* array, const int32_t* dims, UHandle* out) noexcept {
    if (out == nullptr) return QLRT_ERR_ARG;
    TypeDescriptor* found = nullptr;
    if (int32_t rc = findArray(array, found)) return rc;
    if (found->isView() || (dims == nullptr && found->rank() > 0)) return QLRT_ERR_ARG;
    const ArrayLayout layout(*found);
    const auto bytes = layout.blockBytes(dims);
    if (!bytes) return QLRT_ERR_ARG;
    return guarded(QLRT_ERR_MEMORY, [&] {
        // Zero bytes are the InitData default of every type of this host.
        UHandle h = host().heap.newHandle(*bytes, qlrt::HostHeap::Fill::Zero);
        if (h == nullptr) return QLRT_ERR_MEMORY;
        // Rank 0 is skipped because dims may be null there, and memcpy must not be given a null
        // pointer even for zero bytes.
        if (found->rank() > 0) std::memcpy(*h, dims, 4 * static_cast<size_t>(found->rank()));
        *out = h;
        return 0;
    });
}

int32_t QLRTArrayGetDims(UHandle h, IqlTypeDescriptor* array, int32_t* dims) noexcept {
    TypeDescriptor* found = nullptr;
    if (int32_t rc = findArray(array, found)) return rc;
    const size_t bytes = 4 * static_cast<size_t>(found->rank());
    if (found->isView() || (dims == nullptr && bytes > 0)) return QLRT_ERR_ARG;
    // A null handle counts as an empty array: every size reads as 0 and the call succeeds.
    if (h == nullptr) {
        if (bytes > 0) std::memset(dims, 0, bytes);
        return 0;
    }
    uint32_t blockSize = 0;
    // The handle is looked up before *h is read, so one the heap reports an error for is never
    // dereferenced.
    if (int32_t rc = host().checked(host().heap.sizeOf(h, &blockSize))) return rc;
    // The block must at least hold its sizes, 12 bytes for rank 3.
    if (blockSize < bytes) return QLRT_ERR_ARG;
    if (bytes > 0) std::memcpy(dims, *h, bytes);
    return 0;
}

// Finds an element by its indices, the last one running fastest. Null covers every refusal: a bad
// handle or descriptor, a view, an index out of range, or a block too short for its sizes.
void* QLRTArrayElement(UHandle h, IqlTypeDescriptor* array, const int32_t* indices) noexcept {
    TypeDescriptor* found = arrayOf(array);
    if (h == nullptr || found == nullptr || found->isView() || (indices == nullptr && found->rank() > 0))
        return nullptr;
    uint32_t blockSize = 0;
    if (host().checked(host().heap.sizeOf(h, &blockSize)) != 0) return nullptr;
    const ArrayLayout layout(*found);
    const int64_t inside = layout.elementsInside(*h, blockSize);
    // Relies on no descriptor having a rank above QLRT_MAX_RANK.
    int32_t dims[QLRT_MAX_RANK];
    if (found->rank() > 0) std::memcpy(dims, *h, 4 * static_cast<size_t>(found->rank()));
    int64_t linear = 0;
    for (int32_t d = 0; d < found->rank(); ++d) {
        if (indices[d] < 0 || indices[d] >= dims[d]) return nullptr;
        // With sizes {3, 4} and indices {1, 2} this goes 0 * 3 + 1 = 1, then 1 * 4 + 2 = 6. At
        // rank 0 the loop does not run and the single element is number 0.
        linear = linear * dims[d] + indices[d];
    }
    // Also refuses a block that claims more elements than it holds.
    if (linear >= inside || layout.count(dims).value_or(0) > inside) return nullptr;
    return layout.element(*h, linear);
}

// Allocates only the view record. data is stored as given and stays the caller's, and sizes and
// distances are copied unchecked, so negative or inconsistent ones can be built on purpose. At
// rank 0 both may be null.
NDimensionalSubArray* QLRTViewNew(IqlTypeDescriptor* array, void* data, const int32_t* sizes,
                                  const int32_t* distances) noexcept {
    TypeDescriptor* found = arrayOf(array);
    if (found == nullptr) return nullptr;
    const int32_t rank = found->rank();
    if (rank > 0 && (sizes == nullptr || distances == nullptr)) return nullptr;
    return guarded<NDimensionalSubArray*>(nullptr, [&]() -> NDimensionalSubArray* {
        // Never smaller than the declared record, so that rank 0 still has room for its one declared pair.
        const size_t bytes = std::max(QL_SUBARRAY_SIZE(rank), sizeof(NDimensionalSubArray));
        auto* view = static_cast<NDimensionalSubArray*>(host().heap.newPtr(static_cast<uint32_t>(bytes)));
        if (view == nullptr) return nullptr;
        view->data = data;
        NDimensionalSubArrayDim* dims = dimsOf(view);
        for (int32_t d = 0; d < rank; ++d)
            dims[d] = NDimensionalSubArrayDim{sizes[d], distances[d]};
        return view;
    });
}

// Adds index times distance, in bytes, for each dimension: distances {32, 8} with indices {1, 2}
// give 48. Indices are not compared with the view's sizes, so the caller must keep them in range.
void* QLRTViewElement(const NDimensionalSubArray* view, IqlTypeDescriptor* array,
                      const int32_t* indices) noexcept {
    TypeDescriptor* found = arrayOf(array);
    if (view == nullptr || found == nullptr || (indices == nullptr && found->rank() > 0)) return nullptr;
    const NDimensionalSubArrayDim* dims = dimsOf(view);
    intptr_t offset = 0;
    for (int32_t d = 0; d < found->rank(); ++d)
        offset += static_cast<intptr_t>(indices[d]) * dims[d].distance;
    const auto align = static_cast<uintptr_t>(found->element()->align());
    // Distances may be negative; the unsigned addition wraps, so an offset of -16 lands 16 bytes
    // below data.
    const uintptr_t at = reinterpret_cast<uintptr_t>(view->data) + static_cast<uintptr_t>(offset);
    // Rounds up to the element's alignment: address 20 with alignment 8 gives 27 / 8 * 8 = 24.
    return reinterpret_cast<void*>((at + align - 1) / align * align);
}

// Gives back the record from QLRTViewNew only; the memory behind view->data is not touched.
int32_t QLRTViewFree(NDimensionalSubArray* view) noexcept {
    return guarded(QLRT_ERR_MEMORY, [&] { return host().checked(host().heap.disposePtr(view)); });
}

} // extern "C"
