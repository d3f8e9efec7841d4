/* Host type descriptors, included by quorlan110.h.
 *
 * A descriptor is a COM-style object the host implements: lpVtbl first, slots in the order below, every
 * operation taking the interface pointer first. Results are 32-bit codes, negative for failure: the
 * conversion under way then fails with QL_ERR_DOTNET_EXCEPTION (the runtime's exception for that result).
 * Every interface pointer obtained (from QueryInterface or an operation) carries one reference, released with
 * Release. The derived interfaces are obtained with QueryInterface and the IIDs below; the base interface is
 * what the host passes and is never queried for. A descriptor the host passes to an entry point is borrowed:
 * the library releases every reference it obtains before the entry returns, and keeps none. The library may
 * call a descriptor from any thread (event-raising threads included) and from several at once.
 *
 * A data slot is the address where one value of the described type is stored inline; sizes and alignments
 * come only from the descriptor. */
#ifndef QUORLAN110_DESCRIPTORS_H
#define QUORLAN110_DESCRIPTORS_H

/* Host type codes the library recognises, one X(name, value) entry a code. The enumeration below is made
 * from the list; code that must handle every code walks the same list. */
#define QL_HOST_TYPE_CODES(X)                                                                                \
    X(QL_TYPE_I8, 1)                                                                                         \
    X(QL_TYPE_I16, 2)                                                                                        \
    X(QL_TYPE_I32, 3)                                                                                        \
    X(QL_TYPE_I64, 4)                                                                                        \
    X(QL_TYPE_U8, 5)                                                                                         \
    X(QL_TYPE_U16, 6)                                                                                        \
    X(QL_TYPE_U32, 7)                                                                                        \
    X(QL_TYPE_U64, 8)                                                                                        \
    X(QL_TYPE_FLOAT32, 9)                                                                                    \
    X(QL_TYPE_FLOAT64, 10)                                                                                   \
    X(QL_TYPE_BOOLEAN, 33)     /* one byte: 1 is true */                                                     \
    X(QL_TYPE_STRING, 48)      /* LStrHandle */                                                              \
    X(QL_TYPE_PATH, 50)        /* PathRef* */                                                                \
    X(QL_TYPE_SUBSTRING, 63)   /* QLSubStringRec* */                                                         \
    X(QL_TYPE_ARRAY, 64)       /* array handle, or NDimensionalSubArray* for an array view */                \
    X(QL_TYPE_ARRAY_RO, 79)    /* as QL_TYPE_ARRAY, read-only */                                             \
    X(QL_TYPE_CLUSTER, 80)     /* the record inline */                                                       \
    X(QL_TYPE_VARIANT, 83)     /* QlVariant* */                                                              \
    X(QL_TYPE_MEASURE, 84)     /* ATime128 inline for kind 6, else a cluster record */                       \
    X(QL_TYPE_REFNUM, 112)     /* 32-bit refnum value */                                                     \
    X(QL_TYPE_RECOGNISED, 132) /* recognised, never converted */

enum {
#define QL_TYPE_CODE_ENUMERATOR(name, value) name = value,
    QL_HOST_TYPE_CODES(QL_TYPE_CODE_ENUMERATOR)
#undef QL_TYPE_CODE_ENUMERATOR
};

/* Measure kind of a timestamp; refnum kind of a .NET refnum. */
#define QL_MEASURE_KIND_TIMESTAMP 6
#define QL_REFNUM_KIND_DOTNET 24

/* A sub-string: a view of host text, not owned by the slot. */
typedef struct QLSubStringRec {
    const uint8_t* text; /* UTF-8 bytes */
    int32_t length;      /* byte count */
    int32_t reserved;    /* not read */
} QLSubStringRec;
QL_CHECK_LAYOUT(QLSubStringRec, 12);
QL_CHECK_OFFSET(QLSubStringRec, length, 4);

/* A timestamp: one signed 128-bit fixed-point count of seconds since 1904-01-01 00:00:00 UTC, the low 64 bits
 * being the fraction in units of 2^-64 s. */
typedef struct ATime128 {
    uint64_t fraction;
    int64_t seconds;
} ATime128;
QL_STATIC_ASSERT(sizeof(ATime128) == 16, "ATime128 size");

/* Array handle (an array descriptor without the view flag): the data slot holds a handle whose block is
 *   offset 0:  rank signed 32-bit dimension sizes, dimension 0 first;
 *   offset A:  the elements in row-major order (the last dimension varies fastest),
 * where A is the element descriptor's AlignData of block + 4 x rank, and each further element starts at
 * AlignData of the previous start + the element's data size. A null handle is an array whose sizes are all 0.
 * Nothing in the block depends on the pointer size. */

/* One dimension of an array view. */
typedef struct NDimensionalSubArrayDim {
    int32_t size;     /* number of indices */
    int32_t distance; /* bytes between the elements at consecutive indices */
} NDimensionalSubArrayDim;
QL_CHECK_LAYOUT(NDimensionalSubArrayDim, 8);
QL_CHECK_OFFSET(NDimensionalSubArrayDim, distance, 4);

/* Array view (an array descriptor with the view flag): the data slot holds a pointer to this record, which
 * has one dims entry per dimension (declared with one; QL_SUBARRAY_SIZE gives the size for a rank). The
 * element with indices (i0, ..., in-1) starts at the element descriptor's AlignData of
 * data + sum of id x dims[d].distance. A null record pointer is an empty array. Views are read and released,
 * never written. With 4-byte pointers the record is 4 + 8 x rank bytes; on 64-bit the data pointer widens
 * and the pairs follow it at offset 8. */
typedef struct NDimensionalSubArray {
    void* data; /* the element at index 0 in every dimension */
    NDimensionalSubArrayDim dims[1];
} NDimensionalSubArray;
QL_CHECK_LAYOUT(NDimensionalSubArray, 12);
QL_CHECK_OFFSET(NDimensionalSubArray, dims, 4);
#define QL_SUBARRAY_SIZE(rank)                                                                               \
    (offsetof(NDimensionalSubArray, dims) + (size_t)(rank) * sizeof(NDimensionalSubArrayDim))

typedef struct IqlArrayTypeDescriptor IqlArrayTypeDescriptor;
typedef struct IqlClusterTypeDescriptor IqlClusterTypeDescriptor;
typedef struct IqlRefnumTypeDescriptor IqlRefnumTypeDescriptor;
typedef struct IqlDotNetRefnumTypeDescriptor IqlDotNetRefnumTypeDescriptor;
typedef struct IqlMeasureDataTypeDescriptor IqlMeasureDataTypeDescriptor;

/* Slots 0 to 8, common to every descriptor interface. */
#define QL_TYPE_DESCRIPTOR_SLOTS(Self)                                                                       \
    int32_t(QL_STDCALL* QueryInterface)(Self * self, const QLGuid* iid, void** out);                         \
    uint32_t(QL_STDCALL* AddRef)(Self * self);                                                               \
    uint32_t(QL_STDCALL* Release)(Self * self);                                                              \
    int32_t(QL_STDCALL* Reserved3)(Self * self); /* not called */                                            \
    int32_t(QL_STDCALL* GetTypeCode)(Self * self, int32_t * code);                                           \
    int32_t(QL_STDCALL* GetDataSize)(Self * self, int32_t * size);                                           \
    /* the address rounded up to the type's alignment */                                                     \
    int32_t(QL_STDCALL* AlignData)(Self * self, void* address, void** aligned);                              \
    /* the type's default value into the slot; what the slot held before is not released */                  \
    int32_t(QL_STDCALL* InitData)(Self * self, void* data);                                                  \
    /* releases what the values in [begin, end) own */                                                       \
    int32_t(QL_STDCALL* DisposeData)(Self * self, void* begin, void* end)

typedef struct IqlTypeDescriptorVtbl {
    QL_TYPE_DESCRIPTOR_SLOTS(IqlTypeDescriptor);
} IqlTypeDescriptorVtbl;
struct IqlTypeDescriptor {
    const IqlTypeDescriptorVtbl* lpVtbl;
};

typedef struct IqlArrayTypeDescriptorVtbl {
    QL_TYPE_DESCRIPTOR_SLOTS(IqlArrayTypeDescriptor);
    /* first: ignored; second: non-zero for an array view; third: rank */
    int32_t(QL_STDCALL* GetArrayInfo)(IqlArrayTypeDescriptor* self, int32_t* info, int32_t* isView,
                                      int32_t* rank);
    int32_t(QL_STDCALL* GetElementDescriptor)(IqlArrayTypeDescriptor* self, IqlTypeDescriptor** element);
} IqlArrayTypeDescriptorVtbl;
struct IqlArrayTypeDescriptor {
    const IqlArrayTypeDescriptorVtbl* lpVtbl;
};

typedef struct IqlClusterTypeDescriptorVtbl {
    QL_TYPE_DESCRIPTOR_SLOTS(IqlClusterTypeDescriptor);
    /* count elements in cluster order, each with one reference, in an array the caller frees with
     * DSDisposePtr after releasing each element */
    int32_t(QL_STDCALL* GetElementDescriptors)(IqlClusterTypeDescriptor* self, int32_t* count,
                                               IqlTypeDescriptor*** elements);
} IqlClusterTypeDescriptorVtbl;
struct IqlClusterTypeDescriptor {
    const IqlClusterTypeDescriptorVtbl* lpVtbl;
};

typedef struct IqlRefnumTypeDescriptorVtbl {
    QL_TYPE_DESCRIPTOR_SLOTS(IqlRefnumTypeDescriptor);
    int32_t(QL_STDCALL* GetRefnumKind)(IqlRefnumTypeDescriptor* self, int32_t* kind);
} IqlRefnumTypeDescriptorVtbl;
struct IqlRefnumTypeDescriptor {
    const IqlRefnumTypeDescriptorVtbl* lpVtbl;
};

typedef struct IqlDotNetRefnumTypeDescriptorVtbl {
    QL_TYPE_DESCRIPTOR_SLOTS(IqlDotNetRefnumTypeDescriptor);
    int32_t(QL_STDCALL* Reserved9)(IqlDotNetRefnumTypeDescriptor* self); /* not called */
    /* not released by the caller */
    int32_t(QL_STDCALL* GetContext)(IqlDotNetRefnumTypeDescriptor* self, QLContext** context);
} IqlDotNetRefnumTypeDescriptorVtbl;
struct IqlDotNetRefnumTypeDescriptor {
    const IqlDotNetRefnumTypeDescriptorVtbl* lpVtbl;
};

typedef struct IqlMeasureDataTypeDescriptorVtbl {
    QL_TYPE_DESCRIPTOR_SLOTS(IqlMeasureDataTypeDescriptor);
    int32_t(QL_STDCALL* GetMeasureKind)(IqlMeasureDataTypeDescriptor* self, int32_t* kind);
    /* for kinds other than a timestamp: the cluster the data is stored as */
    int32_t(QL_STDCALL* GetClusterDescriptor)(IqlMeasureDataTypeDescriptor* self,
                                              IqlTypeDescriptor** cluster);
} IqlMeasureDataTypeDescriptorVtbl;
struct IqlMeasureDataTypeDescriptor {
    const IqlMeasureDataTypeDescriptorVtbl* lpVtbl;
};

#undef QL_TYPE_DESCRIPTOR_SLOTS

/* Slot n of every table sits at n pointers. */
QL_CHECK_OFFSET(IqlTypeDescriptorVtbl, GetTypeCode, 16);
QL_CHECK_OFFSET(IqlTypeDescriptorVtbl, DisposeData, 32);
QL_CHECK_LAYOUT(IqlTypeDescriptorVtbl, 36);
QL_CHECK_OFFSET(IqlArrayTypeDescriptorVtbl, GetArrayInfo, 36);
QL_CHECK_OFFSET(IqlArrayTypeDescriptorVtbl, GetElementDescriptor, 40);
QL_CHECK_OFFSET(IqlClusterTypeDescriptorVtbl, GetElementDescriptors, 36);
QL_CHECK_OFFSET(IqlRefnumTypeDescriptorVtbl, GetRefnumKind, 36);
QL_CHECK_OFFSET(IqlDotNetRefnumTypeDescriptorVtbl, GetContext, 40);
QL_CHECK_OFFSET(IqlMeasureDataTypeDescriptorVtbl, GetMeasureKind, 36);
QL_CHECK_OFFSET(IqlMeasureDataTypeDescriptorVtbl, GetClusterDescriptor, 40);

/* {21775218-ABBD-438D-8AEA-9B7D0A5A6897} */
static const QLGuid IID_IqlArrayTypeDescriptor = {
    0x21775218, 0xABBD, 0x438D, {0x8A, 0xEA, 0x9B, 0x7D, 0x0A, 0x5A, 0x68, 0x97}};
/* {024A3B94-4D3F-44F2-8805-B422EEC38AD4} */
static const QLGuid IID_IqlClusterTypeDescriptor = {
    0x024A3B94, 0x4D3F, 0x44F2, {0x88, 0x05, 0xB4, 0x22, 0xEE, 0xC3, 0x8A, 0xD4}};
/* {FC638F5F-2BF2-40C5-9D6F-798ADDF4E95F} */
static const QLGuid IID_IqlRefnumTypeDescriptor = {
    0xFC638F5F, 0x2BF2, 0x40C5, {0x9D, 0x6F, 0x79, 0x8A, 0xDD, 0xF4, 0xE9, 0x5F}};
/* {BCD4C6DC-5FAC-40D9-A61B-6EFE20ECA164} */
static const QLGuid IID_IqlDotNetRefnumTypeDescriptor = {
    0xBCD4C6DC, 0x5FAC, 0x40D9, {0xA6, 0x1B, 0x6E, 0xFE, 0x20, 0xEC, 0xA1, 0x64}};
/* {862B45FC-F84B-4F5C-801D-91036F69398F} */
static const QLGuid IID_IqlMeasureDataTypeDescriptor = {
    0x862B45FC, 0xF84B, 0x4F5C, {0x80, 0x1D, 0x91, 0x03, 0x6F, 0x69, 0x39, 0x8F}};
/* {00000000-0000-0000-C000-000000000046} */
static const QLGuid IID_IUnknown = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

#endif
