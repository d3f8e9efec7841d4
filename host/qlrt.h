/* libqlrt: the reference host runtime.
 *
 * A host program links it beside the library (-lqlrt, pkg-config qlrt, CMake quorlan110::qlrt) and includes
 * <qlrt/qlrt.h>. The library binds the host functions below by name (dlsym) in this module, which it finds
 * already loaded as "libqlrt.so"; each has exactly the signature of its QLFn* typedef in quorlan110.h. The
 * host calls them too: DSNewHandle and DSDisposeHandle for its strings and arrays (an error text an entry
 * wrote is disposed of with DSDisposeHandle), the descriptor makers of qlrt_types.h for the data it
 * converts. The QLRT... functions are this host's own: event handlers (QLRTRegisterEventVI), the domain's
 * entry table for cookies (QLRTAttachDomain), and counters and injected failures for tests.
 *
 * Threads: every function is safe to call from any thread and from several at once, and none throws; the
 * library calls them from host threads and from the threads that raise .NET events. Nothing here is
 * marshalled to another thread. Objects handed in (handles, pointers, paths, variants, cookies) are checked
 * against this host's tables: an unknown or already released object is refused with an error code (and
 * counted in QLRTCounters.rejected), never dereferenced. Null is accepted where noted.
 *
 * Codes: 0 is success; QLRT_ERR_... below, and the negative QLRT_E_... of the descriptors (qlrt_types.h).
 * A code the library receives from DSSetHSzClr, DNAllocCookieForObject or InitQlVarToDNTypeAndGetContents
 * becomes the failing entry's result unchanged.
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

/* Invalidates cookie and, when its domain is attached (QLRTAttachDomain), closes the object id behind it.
 * 0; QLRT_ERR_NOT_FOUND for an unknown or released cookie (counted as rejected). */
QLRT_API int32_t DNReleaseCookie(uint32_t cookie) QLRT_NOEXCEPT;

/* The object id behind a live cookie into *objectId, and 0 into *ignored when given. ctx is not read: one
 * table serves every context. 0; QLRT_ERR_ARG for a null objectId; QLRT_ERR_NOT_FOUND for an unknown cookie
 * (*objectId untouched; a legitimate question, so not counted as rejected). */
QLRT_API int32_t DNGetClassInstanceFromCookie(QLContext* ctx, uint32_t cookie, int32_t* ignored,
                                              int32_t* objectId) QLRT_NOEXCEPT;

/* ---- Events ------------------------------------------------------------------------------------------ */

/* Delivers the event record (a QLEventCbkInfo, valid only during the call) on the calling thread: to the
 * handler registered for its VI reference with QLRTRegisterEventVI, decoded, or else, undecoded, to the
 * callback of QLRTSetEventCallback. Returns the handler's (or callback's) result. QLRT_ERR_ARG for a null
 * record; QLRT_ERR_NOT_FOUND, not delivered, when neither is registered (the event's data is then released
 * and its areas zeroed, whatever the flags); QLRT_ERR_MEMORY, the handler not
 * called, when the record cannot be decoded (the event's data is still taken as QLRTRegisterEventVI says).
 * Null parameter records, or a null array of them, are slots without data: decoded empty, never touched. */
QLRT_API int32_t EventCallbackVICall(uint8_t* eventRecord) QLRT_NOEXCEPT;

/* One slot of a delivered event, as the handler sees it. Valid only during the handler's call. */
typedef struct QLRTEventParam {
    QLEParamInfo* record;       /* the library's parameter record */
    const char* typeName;       /* UTF-8 copy of record->typeName; "" when the record has none */
    int32_t hasContent;         /* 1 when the slot's descriptor is this host's variant type and its data area
                                   holds a live variant, decoded below; 0 for a null variant (the library's
                                   empty slot), another descriptor or none */
    QLRTVariantContent content; /* the variant's content when hasContent (an empty variant: typeCode 0) */
} QLRTEventParam;

/* A delivered event, decoded from its record. Valid only during the handler's call. */
typedef struct QLRTEvent {
    QLEventCbkInfo* record; /* the record as given to EventCallbackVICall */
    int32_t appDomain;
    void* viReference;
    int32_t kind;
    int32_t eventType;
    uint32_t timeStamp; /* MilliSecs when the library made the record */
    void* cookie;
    void* userParameter;
    int32_t numParams;
    QLRTEventParam* params; /* numParams entries; entry 0 is the return slot when the delegate returns one */
} QLRTEvent;

/* Runs for each event of its VI reference, as the host runs a callback VI, on the thread that raised the
 * event (which waits for it); its result is EventCallbackVICall's (non-zero: the callback failed, and the
 * library reads no answer). It may block, call the host and the library's entry points (DNRegisterEvent to
 * unregister, DllForceTerm included), and run on many threads at once. */
typedef int32_t (*QLRTEventHandler)(QLRTEvent* event, void* user);

/* Registers handler (with user) for events whose record names viReference, replacing an earlier registration
 * of that reference. flags are those given to DNRegisterEvent: with QL_EVENT_REPLY_FLAG the data in the
 * record's data areas stays for the library, which reads the answers and releases it; without it this host
 * takes the event's data, as a host does that queues the event for its VI: once the handler returns, it
 * releases the host data of every data area by the slot's descriptor and zeroes the area, leaving
 * descriptors, data areas and records to the library. A delivery already under way finishes with the handler
 * it began with. 0; QLRT_ERR_ARG for a null handler; QLRT_ERR_MEMORY. */
QLRT_API int32_t QLRTRegisterEventVI(void* viReference, uint32_t flags, QLRTEventHandler handler,
                                     void* user) QLRT_NOEXCEPT;

/* Removes the registration of viReference. 0; QLRT_ERR_NOT_FOUND when there is none (not counted as
 * rejected). */
QLRT_API int32_t QLRTUnregisterEventVI(void* viReference) QLRT_NOEXCEPT;

/* Answers slot index of a delivered event with size bytes of host data of a concrete host type, as a callback
 * VI writes its outputs: the slot's host data is released by its descriptor, that descriptor's reference
 * given back, td (one reference added) put in its place and the bytes copied into the data area, which then
 * owns what they hold (a string or array handle: do not dispose it afterwards). The event's decoded slot
 * (params[index]) is brought up to date. 0; QLRT_ERR_ARG, nothing taken or changed, for a null event, td or
 * value, an index outside 0 .. numParams - 1, a slot without a record or data area, size 0 or above the 8
 * bytes of a data area, or a td whose data does not fit a data area. */
QLRT_API int32_t QLRTEventAnswer(QLRTEvent* event, int32_t index, IqlTypeDescriptor* td, const void* value,
                                 uint32_t size) QLRT_NOEXCEPT;

/* Leaves slot index without a descriptor, so the library skips it: its host data is released, the
 * descriptor's reference given back and the record's descriptor set to null (nothing more for a slot
 * already without one); params[index] is brought up to date. 0; QLRT_ERR_ARG for a null event, an index
 * outside 0 .. numParams - 1 or a slot without a record or data area. */
QLRT_API int32_t QLRTEventClearSlot(QLRTEvent* event, int32_t index) QLRT_NOEXCEPT;

/* Tells this host the entry table of a domain, as a real host keeps it: from now on, releasing a cookie
 * issued for that domain (DNReleaseCookie, also through the library, or DisposeData of the host data that
 * holds a cookie the host frees) closes the object id behind it with the table's DNCloseInstance(objectId,
 * 0), since that handle belongs to the cookie; its result is ignored. It is called holding no lock of this
 * host, so the library may call back. A null setup forgets the domain; attaching again replaces the table.
 * The table must stay valid while attached. It also announces this host to the library (SetQLRTModule) when
 * the library is in the process's global scope, as the host does when it starts. */
QLRT_API void QLRTAttachDomain(int32_t domain, const QLAppDomainSetup* setup) QLRT_NOEXCEPT;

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
 * descriptors (GetQLVariantTDForDotNet), cookies (DNAllocCookieForObject) and the memory a decoded event
 * needs beyond the room a delivery has on its stack (more than 8 slots, or more than 512 bytes of type
 * names), on any thread, fail as if memory were exhausted. n <= 0 cancels pending failures. */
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

/* ---- Tasks ------------------------------------------------------------------------------------------- */

#define QLRT_ERR_TIMEOUT 10 /* QLRTAwaitTask: the task did not end within the time allowed */

/* How an awaited task ended: the numbers of .NET's TaskStatus. */
#define QLRT_TASK_RAN_TO_COMPLETION 5
#define QLRT_TASK_CANCELED 6
#define QLRT_TASK_FAULTED 7

/* Waits for the .NET task behind taskId (a System.Threading.Tasks.Task or Task<T> held in domain) to end,
 * without blocking any managed thread on it: the task is watched with the library's TaskWatch.Watch, and
 * its Completed event, registered through DNRegisterEvent, wakes this thread. The task may have ended
 * already, and may end on any thread (a form's UI thread included); the caller may be any thread except one
 * that the task itself needs in order to end.
 *
 *   domain      a domain attached with QLRTAttachDomain; its entry table makes every call
 *   taskId      the task's object id, borrowed: it stays the caller's and stays live
 *   timeoutMs   the longest wait in milliseconds; negative waits for as long as the task takes
 *   resultId    required; receives the id of the result of a Task<T> that ran to completion (a new id
 *               the caller closes with DNCloseInstance; 0 for a null result, a Task without a result,
 *               and on every failure)
 *   status      optional; receives QLRT_TASK_RAN_TO_COMPLETION, QLRT_TASK_CANCELED or QLRT_TASK_FAULTED
 *               once the task has ended, else 0
 *   errStrOut   optional; on every failure except QLRT_ERR_ARG receives the error text (UTF-8) as the entry
 *               points write theirs: into the host string handle already there, resized, or a new one,
 *               which the caller disposes with DSDisposeHandle; untouched on success
 *
 * Returns
 *   0                         the task ran to completion
 *   QL_ERR_DOTNET_EXCEPTION   the task faulted (the text is its exception's full text: the exception it
 *                             threw, or its AggregateException when it threw several) or was canceled (a
 *                             TaskCanceledException's text); status tells which. Also, with status 0, the
 *                             library's answer when the task cannot be watched: an ArgumentNullException for
 *                             taskId 0, an ArgumentException for an object that is not a task
 *   QLRT_ERR_TIMEOUT          the task had not ended after timeoutMs ("The task did not end within N ms.");
 *                             the task runs on, unwatched
 *   QLRT_ERR_ARG              a null resultId (nothing is written)
 *   QLRT_ERR_NOT_FOUND        domain is not attached
 *   QLRT_ERR_MEMORY           out of memory
 *   any other code            an entry point's failure, passed through with its text (a stale taskId:
 *                             QL_ERR_DOTNET_EXCEPTION with the library's "TARGET handle" text)
 *
 * On every way out, the timeout included, what the call made is given back before it returns: the watch's
 * registrations with the library and with this host, and the watch itself (disposed unless its task ended,
 * and closed). The ids of the event's arguments are closed by the library's dispatch as soon as this host's
 * handler returns, which may be a moment after the waiting thread has woken. Each call registers for an
 * event, so the library keeps one sink type (a few kilobytes) for the domain's life.
 *
 * Threads: the caller waits in this host, on a condition variable, holding no lock; the event arrives on a
 * thread-pool thread, which reads the outcome through the entry table. Many threads may await at once, also
 * the same task. */
QLRT_API int32_t QLRTAwaitTask(int32_t domain, int32_t taskId, int32_t timeoutMs, int32_t* resultId,
                               int32_t* status, LStrHandle* errStrOut) QLRT_NOEXCEPT;

#if defined(__cplusplus)
}
#endif

#endif

/* Host type descriptors. */
#include "qlrt_types.h"
