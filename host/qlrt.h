/* libqlrt: the reference host runtime.
 *
 * The library binds the host functions below by name (dlsym) in this module, which it finds already loaded
 * as "libqlrt.so". Each has exactly the signature of its QLFn* typedef in quorlan110.h.
 *
 * Every function is safe to call from several threads at once, and none throws. Objects handed in (handles,
 * pointers, paths, variants, cookies) are checked against this host's tables: an unknown or already released
 * object is refused with an error code (and counted in QLRTCounters.rejected), never dereferenced. Null is
 * accepted where noted.
 *
 * Text: paths hold UTF-8 bytes, the host's text encoding. */
#ifndef QLRT_H
#define QLRT_H

#include "quorlan110.h"

#if defined(__cplusplus)
#define QLRT_NOEXCEPT noexcept
extern "C" {
#else
#define QLRT_NOEXCEPT
#endif

#define QLRT_API __attribute__((visibility("default")))

/* Host error codes; 0 is success. Chosen apart from the library's own codes. */
#define QLRT_ERR_ARG 1         /* a required argument is null or out of range */
#define QLRT_ERR_MEMORY 2      /* out of memory, real or injected */
#define QLRT_ERR_NOT_FOUND 3   /* unknown or released handle, pointer, path, variant or cookie; no callback */
#define QLRT_ERR_UNSUPPORTED 9 /* a .NET type this host cannot hold in a variant */

/* ---- Memory ------------------------------------------------------------------------------------------ */

/* A new handle to a block of size bytes (size 0 still gets a non-null master pointer). The bytes are not
 * zero: they hold a fill pattern, so a caller that relies on zeroes shows up. Null when out of memory or when
 * an injected failure is pending. The caller disposes it with DSDisposeHandle. */
QLRT_API UHandle DSNewHandle(uint32_t size) QLRT_NOEXCEPT;

/* As DSNewHandle, every byte zero. */
QLRT_API UHandle DSNewHClr(uint32_t size) QLRT_NOEXCEPT;

/* Resizes h's block to size bytes, keeping the first min(old, new) bytes; added bytes hold the fill pattern.
 * The block may move: read *h again afterwards. On failure h is unchanged.
 * 0; QLRT_ERR_ARG for null; QLRT_ERR_NOT_FOUND for an unknown handle; QLRT_ERR_MEMORY. */
QLRT_API int32_t DSSetHandleSize(UHandle h, uint32_t size) QLRT_NOEXCEPT;

/* As DSSetHandleSize, added bytes zero. */
QLRT_API int32_t DSSetHSzClr(UHandle h, uint32_t size) QLRT_NOEXCEPT;

/* Frees h and its block. 0 (also for null); QLRT_ERR_NOT_FOUND for an unknown or already disposed handle. */
QLRT_API int32_t DSDisposeHandle(UHandle h) QLRT_NOEXCEPT;

/* Frees a block this host allocated as a pointer (QLRTNewPtr, or lists the host hands out).
 * 0 (also for null); QLRT_ERR_NOT_FOUND for any other pointer. */
QLRT_API int32_t DSDisposePtr(void* p) QLRT_NOEXCEPT;

/* Copies n bytes from source to destination; the areas may overlap. Nothing happens for n 0 or a null area.
 */
QLRT_API void MoveBlock(const void* source, void* destination, uint32_t n) QLRT_NOEXCEPT;

QLRT_API int32_t Min(int32_t a, int32_t b) QLRT_NOEXCEPT;

/* Milliseconds of a monotonic clock with an arbitrary origin; wraps modulo 2^32, so compare by unsigned
 * difference. */
QLRT_API uint32_t MilliSecs(void) QLRT_NOEXCEPT;

/* ---- Paths ------------------------------------------------------------------------------------------- */

/* Non-zero only for a live path of this host (an empty path included). */
QLRT_API int32_t FIsAPath(PathRef* path) QLRT_NOEXCEPT;

/* A new handle whose block is the path's text followed by one zero byte; the caller disposes it. Null for a
 * path that is not live, or when the handle cannot be allocated (injected failures apply). */
QLRT_API UHandle PathToCString(PathRef* path) QLRT_NOEXCEPT;

/* Makes a new path from byteCount bytes of text (not zero-terminated; 0 bytes: an empty path) and stores it
 * in *path, overwriting without destroying what was there; the caller destroys it with FDestroyPath.
 * 0; QLRT_ERR_ARG for a null path variable, a negative count, null text with a positive count, or text with
 * a zero byte inside (not a valid path; *path is then left as it was); QLRT_ERR_MEMORY. */
QLRT_API int32_t FTextToPath(const uint8_t* text, int32_t byteCount, PathRef** path) QLRT_NOEXCEPT;

/* Null: a new empty path (null when out of memory). A live path: emptied in place and returned. Any other
 * pointer: null. */
QLRT_API PathRef* FEmptyPath(PathRef* path) QLRT_NOEXCEPT;

/* Destroys *path and sets *path to null. Nothing for a null argument or a null *path; a path that is not
 * live is left untouched and counted as rejected. */
QLRT_API void FDestroyPath(PathRef** path) QLRT_NOEXCEPT;

/* ---- Variants ---------------------------------------------------------------------------------------- */

/* A variant holds one value of the host type that a .NET type maps to, in a data area of its own:
 *   System.SByte, Int16, Int32, Int64, Byte, UInt16, UInt32, UInt64, Single, Double, Boolean: codes 1 to
 *     10 and 33; Char: 6 (unsigned 16-bit); Decimal: 10 (64-bit float);
 *   System.String: 48 (string handle);  System.DateTime: 84 kind 6 (timestamp);
 *   a one-dimensional array of one of the types above (Char, Decimal included): 64, a rank-1 array handle
 *     of that element;
 *   a pointer type (a name ending in '*') or a type refused with QLRTRefuseVariantType: none
 *     (QLRT_ERR_UNSUPPORTED);
 *   anything else (other arrays, enumerations, structures, classes, interfaces, a type without a name): 112
 *     kind 24, a .NET refnum (GetContext answers null; this host reads no context).
 * Content descriptors use the natural rule. The variant owns its content as the content's DisposeData
 * describes (qlrt_types.h): a string handle, an array handle, a cookie the host frees. */

/* Destroys the variant: releases what its content owns (its descriptor's DisposeData), the descriptor
 * reference and the data area. 0 (also for null); QLRT_ERR_NOT_FOUND for an unknown variant. */
QLRT_API int32_t QlVariantDestroy(QlVariant* variant) QLRT_NOEXCEPT;

/* Prepares the variant in *variant for a value of the .NET type typeInfo describes (its typeName,
 * arrayRank, elementTypeName; mapped as above) and hands out the content's descriptor (one reference, for
 * the caller to release) into *td and the content's data slot into *data, which holds the type's InitData
 * default for the caller to fill. A null *variant gets a new variant; a live variant of this host is
 * prepared again in place, releasing its old content first. domain is recorded (QLRTVariantGetContent).
 * Preparing a variant counts as an allocation for QLRTFailNextAllocations.
 * 0; QLRT_ERR_ARG for a null argument; QLRT_ERR_UNSUPPORTED for a type this host cannot hold;
 * QLRT_ERR_NOT_FOUND for a *variant this host does not know; QLRT_ERR_MEMORY. On failure *variant is left as
 * it was and *td and *data are set to null where given. */
QLRT_API int32_t InitQlVarToDNTypeAndGetContents(int32_t domain, QLTypeInfo* typeInfo, QlVariant** variant,
                                                 IqlTypeDescriptor** td, void** data) QLRT_NOEXCEPT;

/* A new descriptor of the variant type (code 83, natural rule; one reference, for the caller to release)
 * into *td. 0; QLRT_ERR_ARG for a null td; QLRT_E_OUTOFMEMORY (negative: events are then not delivered)
 * when out of memory or when an injected allocation failure is due (*td null). */
QLRT_API int32_t GetQLVariantTDForDotNet(IqlTypeDescriptor** td) QLRT_NOEXCEPT;

/* What a variant holds, for hosts and tests. Every pointer is the variant's and valid until it is destroyed
 * or prepared again; td is borrowed (not a reference). */
typedef struct QLRTVariantContent {
    int32_t domain;              /* as given when prepared; 0 for QLRTNewVariant */
    int32_t typeCode;            /* the content's host type code; 0 when untyped (QLRTNewVariant) */
    const char* typeName;        /* UTF-8 full name of the .NET type it was prepared for; null when none */
    const char* elementTypeName; /* UTF-8, for an array type; else null */
    int32_t arrayRank;           /* of the .NET type; 0 unless an array */
    IqlTypeDescriptor* td;       /* the content's descriptor; null when untyped */
    void* data;                  /* the content's data slot (an untyped variant's data area) */
    uint32_t dataSize;           /* bytes at data */
} QLRTVariantContent;

/* 0 and *content filled; QLRT_ERR_ARG for a null argument; QLRT_ERR_NOT_FOUND for an unknown variant. */
QLRT_API int32_t QLRTVariantGetContent(QlVariant* variant, QLRTVariantContent* content) QLRT_NOEXCEPT;

/* From now on variants for the .NET type of this UTF-8 full name (for example "System.Int32") are refused
 * with QLRT_ERR_UNSUPPORTED, as for a type the host cannot hold; null lifts the refusal. One name at a time.
 */
QLRT_API void QLRTRefuseVariantType(const char* typeName) QLRT_NOEXCEPT;

/* ---- Cookies for .NET objects ------------------------------------------------------------------------ */

/* Issues a fresh non-zero cookie for objectId of domain into *cookie. hostFrees non-zero says the host,
 * not the library, releases the cookie; it is recorded for QLRTLookupCookie. Cookies are not reused while
 * the 32-bit sequence lasts. 0; QLRT_ERR_ARG for a null cookie or object id 0; QLRT_ERR_MEMORY. */
QLRT_API int32_t DNAllocCookieForObject(int32_t domain, int32_t objectId, int32_t hostFrees,
                                        uint32_t* cookie) QLRT_NOEXCEPT;

/* Invalidates cookie. 0; QLRT_ERR_NOT_FOUND for an unknown or released cookie (counted as rejected). */
QLRT_API int32_t DNReleaseCookie(uint32_t cookie) QLRT_NOEXCEPT;

/* The object id behind a live cookie into *objectId, and 0 into *ignored when given. ctx is not read: one
 * table serves every context. 0; QLRT_ERR_ARG for a null objectId; QLRT_ERR_NOT_FOUND for an unknown cookie
 * (*objectId untouched; a legitimate question, so not counted as rejected). */
QLRT_API int32_t DNGetClassInstanceFromCookie(QLContext* ctx, uint32_t cookie, int32_t* ignored,
                                              int32_t* objectId) QLRT_NOEXCEPT;

/* ---- Events ------------------------------------------------------------------------------------------ */

/* Hands the event record (a QLEventCbkInfo, valid only during the call) to the callback registered with
 * QLRTSetEventCallback, on the calling thread, and returns its result. QLRT_ERR_ARG for a null record;
 * QLRT_ERR_NOT_FOUND, not delivered, when no callback is registered. */
QLRT_API int32_t EventCallbackVICall(uint8_t* eventRecord) QLRT_NOEXCEPT;

/* ---- Host control, for tests and command-line hosts ---------------------------------------------------- */

/* What is live now. Each count is exact for its table at the moment it is read. */
typedef struct QLRTCounters {
    int64_t handles;     /* handles not yet disposed (PathToCString's included) */
    int64_t pointers;    /* host pointer blocks not yet disposed (view records included) */
    int64_t paths;       /* paths not yet destroyed */
    int64_t variants;    /* variants not yet destroyed */
    int64_t cookies;     /* cookies not yet released */
    int64_t descriptors; /* references held on live type descriptors */
    int64_t rejected;    /* calls refused since start for an unknown or released object: misuse */
} QLRTCounters;

QLRT_API QLRTCounters QLRTGetCounters(void) QLRT_NOEXCEPT;

/* The next n handle allocations or resizes (DSNewHandle, DSNewHClr, DSSetHandleSize, DSSetHSzClr,
 * PathToCString, QLRTArrayNew), variant preparations (InitQlVarToDNTypeAndGetContents), variant type
 * descriptors (GetQLVariantTDForDotNet) and cookies (DNAllocCookieForObject), on any thread, fail as if memory
 * were exhausted. n <= 0 cancels pending failures. */
QLRT_API void QLRTFailNextAllocations(int32_t n) QLRT_NOEXCEPT;

/* Receives event records from EventCallbackVICall; its result is EventCallbackVICall's. */
typedef int32_t (*QLRTEventCallback)(uint8_t* eventRecord, void* user);

/* Registers fn with user (null fn: none). A delivery already under way finishes with the callback it began
 * with. */
QLRT_API void QLRTSetEventCallback(QLRTEventCallback fn, void* user) QLRT_NOEXCEPT;

/* A host pointer block of size bytes (zero-filled), for DSDisposePtr; null when out of memory. */
QLRT_API void* QLRTNewPtr(uint32_t size) QLRT_NOEXCEPT;

/* A variant owning a zero-filled data area of dataSize bytes, as the host makes one for its own data; the
 * caller destroys it with QlVariantDestroy. Null when out of memory. */
QLRT_API QlVariant* QLRTNewVariant(uint32_t dataSize) QLRT_NOEXCEPT;

/* The size of a live handle's block into *size. 0; QLRT_ERR_ARG for null; QLRT_ERR_NOT_FOUND. */
QLRT_API int32_t QLRTGetHandleSize(UHandle h, uint32_t* size) QLRT_NOEXCEPT;

/* A live cookie's entry, as DNAllocCookieForObject recorded it. */
typedef struct QLRTCookieEntry {
    int32_t domain;
    int32_t objectId;
    int32_t hostFrees; /* 0 or 1 */
} QLRTCookieEntry;

/* 0 and *entry filled; QLRT_ERR_ARG for a null entry; QLRT_ERR_NOT_FOUND for an unknown cookie. */
QLRT_API int32_t QLRTLookupCookie(uint32_t cookie, QLRTCookieEntry* entry) QLRT_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif

/* Host type descriptors. */
#include "qlrt_types.h"
