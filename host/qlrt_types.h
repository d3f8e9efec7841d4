/* libqlrt: host type descriptors.
 *
 * The descriptors this host hands out for its data, COM-style objects with the interfaces and IIDs of
 * quorlan110/descriptors.h. Each function that makes one returns it with one reference for the caller, who
 * releases it with its Release slot (or QLRTTypeRelease). A descriptor made from others takes references of
 * its own to them.
 *
 * Layout: the alignment rule chosen when a descriptor is made fixes its size and alignment.
 *   QLRT_ALIGN_NATURAL: every value aligned to its own size (at most 8), clusters to their widest element,
 *                       cluster sizes rounded up to their alignment.
 *   QLRT_ALIGN_PACKED:  byte alignment everywhere, no padding, as the host of a 32-bit process packs data.
 * Handles and pointers take this process's pointer size in either rule.
 *
 * Every descriptor fails an operation on request (QLRTTypeFailOperation), counts its references
 * (QLRTTypeLiveReferences) and refuses null out-pointers with QLRT_E_POINTER.
 *
 * InitData writes the type's default (zero numbers, a null string or array handle, a null path, view,
 * variant or other pointer, a zero refnum or timestamp; all zero bytes, for every type) without releasing
 * what the slot held: release that first with DisposeData. DisposeData releases what each value in the range
 * owns and nulls its slot: string: the handle;  path: the path;  sub-string: nothing (never owned by a slot);
 *   array handle: what every element owns (only elements inside the block, whatever its sizes claim), then
 *     the handle itself; an unknown handle is refused (counted as rejected) and left in the slot;
 *   array view: the view record only, never the elements it points at;
 *   cluster, measure data: each element as its own type;
 *   variant: QlVariantDestroy;
 *   .NET refnum (kind 24): the cookie, when the host frees it (issued with hostFrees 1) and it is still
 *     live, as DNReleaseCookie releases it; a cookie the library frees (hostFrees 0) or already released is
 *     left alone;
 *   refnums of other kinds, numbers, Booleans, timestamps: nothing. */
#ifndef QLRT_TYPES_H
#define QLRT_TYPES_H

#include "qlrt.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define QLRT_ALIGN_NATURAL 0
#define QLRT_ALIGN_PACKED 1

/* Result codes the descriptors answer. */
#define QLRT_E_NOTIMPL ((int32_t)0x80004001)
#define QLRT_E_NOINTERFACE ((int32_t)0x80004002)
#define QLRT_E_POINTER ((int32_t)0x80004003)
#define QLRT_E_OUTOFMEMORY ((int32_t)0x8007000E)

/* A descriptor of a type without parts: codes 1 to 10, 33 (Boolean), 48 (string), 50 (path), 63 (sub-string)
 * and 132. Null for any other code, an unknown rule, or when out of memory. */
QLRT_API IqlTypeDescriptor* QLRTTypeNew(int32_t typeCode, int32_t alignment) QLRT_NOEXCEPT;

/* A descriptor answering any type code with a plain block of size bytes (1 to 4096), zeroed by InitData and
 * owning nothing: for codes this host does not describe otherwise. Null for a bad size or rule. */
QLRT_API IqlTypeDescriptor* QLRTTypeNewRaw(int32_t typeCode, int32_t size, int32_t alignment) QLRT_NOEXCEPT;

/* A cluster (code 80) of count elements in order, each a descriptor of this host. Null for a negative count,
 * a null or foreign element, or an unknown rule. */
QLRT_API IqlTypeDescriptor* QLRTTypeNewCluster(int32_t count, IqlTypeDescriptor* const* elements,
                                               int32_t alignment) QLRT_NOEXCEPT;

/* Measure data (code 84) of kind 6: a 16-byte ATime128, aligned to 8 under the natural rule. */
QLRT_API IqlTypeDescriptor* QLRTTypeNewTimestamp(int32_t alignment) QLRT_NOEXCEPT;

/* Measure data (code 84) of another kind, stored as the given cluster of this host (its layout, its
 * GetClusterDescriptor). Null for kind 6, or a cluster that is null, foreign or not code 80. */
QLRT_API IqlTypeDescriptor* QLRTTypeNewMeasure(int32_t kind, IqlTypeDescriptor* cluster) QLRT_NOEXCEPT;

/* An array (code 64, or 79 when readOnly is non-zero) of rank dimensions (0 to QLRT_MAX_RANK) of element, a
 * descriptor of this host (any code, arrays included). isView non-zero makes the view form: the data slot
 * holds an NDimensionalSubArray pointer instead of an array handle (GetArrayInfo reports the flag). The slot
 * is pointer-sized and pointer-aligned (byte-aligned under the packed rule); the element's own rule places
 * the elements. GetArrayInfo answers (0, isView, rank); GetElementDescriptor the element with one reference.
 * Null for a null or foreign element, a bad rank or an unknown rule. */
#define QLRT_MAX_RANK 64
QLRT_API IqlTypeDescriptor* QLRTTypeNewArray(IqlTypeDescriptor* element, int32_t rank, int32_t isView,
                                             int32_t readOnly, int32_t alignment) QLRT_NOEXCEPT;

/* A refnum (code 112): a 32-bit value, aligned to 4 under the natural rule. It answers
 * IqlRefnumTypeDescriptor (GetRefnumKind: kind); kind 24 (QL_REFNUM_KIND_DOTNET) answers
 * IqlDotNetRefnumTypeDescriptor as well, whose GetContext hands out context (may be null; not a reference).
 * A .NET refnum's value is a cookie of this host (DNAllocCookieForObject). Null for an unknown rule. */
QLRT_API IqlTypeDescriptor* QLRTTypeNewRefnum(int32_t kind, QLContext* context,
                                              int32_t alignment) QLRT_NOEXCEPT;

/* The variant type (code 83): the slot holds a QlVariant pointer (pointer-sized). GetQLVariantTDForDotNet
 * hands out one of these under the natural rule. Null for an unknown rule. */
QLRT_API IqlTypeDescriptor* QLRTTypeNewVariant(int32_t alignment) QLRT_NOEXCEPT;

/* Releases one reference; the remaining count. A foreign pointer is refused (counted as rejected): 0. */
QLRT_API uint32_t QLRTTypeRelease(IqlTypeDescriptor* td) QLRT_NOEXCEPT;

/* From now on, operation slot (0 QueryInterface, 4 to 10) of td answers result; 0 restores it. AddRef and
 * Release cannot be made to fail. 0; QLRT_ERR_ARG for a bad slot; QLRT_ERR_NOT_FOUND for a foreign td. */
QLRT_API int32_t QLRTTypeFailOperation(IqlTypeDescriptor* td, int32_t slot, int32_t result) QLRT_NOEXCEPT;

/* References now held on descriptors of this host, over all of them (internal ones included). */
QLRT_API int64_t QLRTTypeLiveReferences(void) QLRT_NOEXCEPT;

/* ---- Array handles and views ---------------------------------------------------------------------- */

/* A new array handle for array (a handle-form array descriptor of this host) with the rank sizes in dims
 * (null for rank 0, which holds one element), laid out as quorlan110/descriptors.h describes, every element
 * at its InitData default; the caller releases it with the array's DisposeData over a slot holding it (or
 * DSDisposeHandle when its elements own nothing). The block comes from DSNewHClr, so injected allocation
 * failures apply. 0 and *out set; QLRT_ERR_ARG for a null out, null dims with rank > 0, a negative size, a
 * view-form descriptor, or a block that would exceed 2^31 bytes (*out untouched); QLRT_ERR_NOT_FOUND for a
 * foreign descriptor; QLRT_ERR_MEMORY (*out untouched). */
QLRT_API int32_t QLRTArrayNew(IqlTypeDescriptor* array, const int32_t* dims, UHandle* out) QLRT_NOEXCEPT;

/* The rank sizes stored in h's block into dims (all 0 for a null h). 0; QLRT_ERR_ARG for a null dims with
 * rank > 0, a view-form or non-array descriptor, or a block too small for its sizes; QLRT_ERR_NOT_FOUND for
 * a foreign descriptor or an unknown handle. */
QLRT_API int32_t QLRTArrayGetDims(UHandle h, IqlTypeDescriptor* array, int32_t* dims) QLRT_NOEXCEPT;

/* The aligned address of the element at indices (rank entries; null for rank 0) in h's block, read from the
 * sizes the block holds. Null for a null or unknown handle, an index outside its dimension, a block whose
 * sizes claim more elements than it holds, or a descriptor that is not a handle-form array of this host. */
QLRT_API void* QLRTArrayElement(UHandle h, IqlTypeDescriptor* array, const int32_t* indices) QLRT_NOEXCEPT;

/* A new view record for array (an array descriptor of this host; its rank counts the dimensions): data, then
 * sizes[d] and distances[d] for each dimension, written as given (negative or lying values included, so that
 * readers' refusals can be tested). The record is a host pointer block (QL_SUBARRAY_SIZE(rank) bytes,
 * counted in QLRTCounters.pointers); it does not own what data points at. Free it with QLRTViewFree, or with
 * the view descriptor's DisposeData over a slot holding it. Null for a foreign or non-array descriptor, null
 * sizes or distances with rank > 0, or when out of memory. */
QLRT_API NDimensionalSubArray* QLRTViewNew(IqlTypeDescriptor* array, void* data, const int32_t* sizes,
                                           const int32_t* distances) QLRT_NOEXCEPT;

/* The aligned address of the element at indices in view (array's element rule), without bounds checks
 * beyond a null view or indices. */
QLRT_API void* QLRTViewElement(const NDimensionalSubArray* view, IqlTypeDescriptor* array,
                               const int32_t* indices) QLRT_NOEXCEPT;

/* Frees a view record made by QLRTViewNew. 0 (also for null); QLRT_ERR_NOT_FOUND for any other pointer. */
QLRT_API int32_t QLRTViewFree(NDimensionalSubArray* view) QLRT_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif
