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
 * InitData writes the type's default (zero numbers, a null string handle, a null path or pointer, a zero
 * timestamp) without releasing what the slot held: release that first with DisposeData. DisposeData disposes
 * string handles and destroys paths found in the range and nulls their slots; sub-string records are never
 * owned by a slot. */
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

/* Releases one reference; the remaining count. A foreign pointer is refused (counted as rejected): 0. */
QLRT_API uint32_t QLRTTypeRelease(IqlTypeDescriptor* td) QLRT_NOEXCEPT;

/* From now on, operation slot (0 QueryInterface, 4 to 10) of td answers result; 0 restores it. AddRef and
 * Release cannot be made to fail. 0; QLRT_ERR_ARG for a bad slot; QLRT_ERR_NOT_FOUND for a foreign td. */
QLRT_API int32_t QLRTTypeFailOperation(IqlTypeDescriptor* td, int32_t slot, int32_t result) QLRT_NOEXCEPT;

/* References now held on descriptors of this host, over all of them (internal ones included). */
QLRT_API int64_t QLRTTypeLiveReferences(void) QLRT_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif
