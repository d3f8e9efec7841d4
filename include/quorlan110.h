/* libquorlan110: the .NET bridge of the Quorlan host runtime.
 *
 * Public C ABI, and its manual. In this file, in order: the error codes and the invocation kinds; host
 * memory and strings; the COM-style base interfaces; the records (quorlan110/records.h) and the host type
 * descriptors (quorlan110/descriptors.h); the host functions the library calls; the entry points, opened by
 * the conventions they all share (results, error text, naming classes, object ids and who releases them,
 * records, what a failure leaves, threads); the setup record that holds them; the exports. host/qlrt.h
 * (installed as <qlrt/qlrt.h>) is a host runtime to link with; examples/ holds short complete hosts.
 *
 * Every record is laid out exactly as a 32-bit host sees it; with 4-byte pointers the static_asserts below
 * pin each offset. On 64-bit the pointer fields widen naturally.
 *
 * Text: char16_t is one UTF-16 code unit; names are zero-terminated, a null name reads as the empty text.
 * Host strings (LStr) hold UTF-8 bytes. Every entry point returns a host error code, 0 for success. */
#ifndef QUORLAN110_H
#define QUORLAN110_H

#include <stddef.h>
#include <stdint.h>
#if !defined(__cplusplus)
#include <uchar.h>
#endif

#if defined(__i386__)
#define QL_STDCALL __attribute__((stdcall))
#else
#define QL_STDCALL
#endif

/* The exports never throw: C++ hosts see them as noexcept. */
#if defined(__cplusplus)
#define QL_STATIC_ASSERT static_assert
#define QL_NOEXCEPT noexcept
extern "C" {
#else
#define QL_STATIC_ASSERT _Static_assert
#define QL_NOEXCEPT
#endif

#if UINTPTR_MAX == 0xFFFFFFFF
#define QL_CHECK_LAYOUT(type, size) QL_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define QL_CHECK_OFFSET(type, field, off) QL_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field)
#else
#define QL_CHECK_LAYOUT(type, size) QL_STATIC_ASSERT(sizeof(type) > 0, #type " is complete")
#define QL_CHECK_OFFSET(type, field, off) QL_STATIC_ASSERT(offsetof(type, field) >= 0, #type "." #field)
#endif

/* ---- Error codes ---------------------------------------------------------------------------------- */

/* What an entry point returns; 0 is success. A code not listed here is a host code passed through
 * unchanged: a non-zero result of a host function the library called (DSSetHSzClr, DNAllocCookieForObject,
 * InitQlVarToDNTypeAndGetContents). Values are part of the ABI and never change. */
enum QLErrorCode {
    QL_SUCCESS = 0,
    QL_ERR_INVALID_ARGUMENT = 1,        /* a required pointer, record or name is missing or invalid */
    QL_ERR_NO_ERROR_OBJECT = 2,         /* the call failed and no error object could be made for it */
    QL_ERR_TYPE_NOT_FOUND = 4,          /* the type is not in the named assembly */
    QL_ERR_LIST_CLASSES = 5,            /* listing the namespaces and classes of an assembly failed */
    QL_ERR_LIST_METHODS = 6,            /* listing the constructors or methods of a class failed */
    QL_ERR_LIST_PROPERTIES = 7,         /* listing the properties of a class failed */
    QL_ERR_LIST_EVENTS = 8,             /* listing the events of a class failed */
    QL_ERR_SINK_MEMBER_MISSING = 1000,  /* event sink generation lacks a member it relies on */
    QL_ERR_MEMBER_NOT_FOUND = 1058,     /* no such property or field */
    QL_ERR_DOTNET_EXCEPTION = 1172,     /* a .NET exception occurred; the error handle holds its text */
    QL_ERR_CANNOT_CONVERT = 1173,       /* a value, host type, name or event signature cannot be handled */
    QL_ERR_METHOD_NOT_FOUND = 1316,     /* no method of that name takes those parameter types */
    QL_ERR_EVENT_NOT_FOUND = 1325,      /* the class has no event of that name */
    QL_ERR_ASSEMBLY_NOT_LOADABLE = 1589 /* the assembly file is missing or cannot be loaded */
};

/* invokeType of DNInvokeMethod, DNInvokeProperty and DNGetSetField. Only QL_INVOKE_STATIC is tested for:
 * any other value is an instance member of the object whose id the call passes. */
enum QLInvokeType {
    QL_INVOKE_INSTANCE = 0, /* a member of the target object; the target id must name a live object */
    QL_INVOKE_STATIC = 1    /* a static member of the class; the target id is not read */
};

/* ---- Host memory --------------------------------------------------------------------------------- */

/* A host handle: a pointer to the host's pointer to a block. */
typedef uint8_t** UHandle;

/* Host counted string: a signed byte count, then that many UTF-8 bytes, not zero-terminated. A null
 * LStrHandle is the empty string. Made and resized by the host functions DSNewHandle and DSSetHandleSize,
 * disposed of with DSDisposeHandle. */
typedef struct LStr {
    int32_t cnt;
    uint8_t str[1];
} LStr;
typedef LStr** LStrHandle;

typedef struct PathRef PathRef;     /* opaque host path */
typedef struct QlVariant QlVariant; /* opaque host variant */
typedef struct QLContext QLContext; /* opaque host execution context */
typedef void* HICON;                /* an icon of the drawing library, the host's once returned */

/* ---- COM-style base interface ---------------------------------------------------------------------- */

typedef struct QLGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} QLGuid;

typedef struct IUnknown IUnknown;
typedef struct IUnknownVtbl {
    int32_t(QL_STDCALL* QueryInterface)(IUnknown* self, const QLGuid* iid, void** out);
    uint32_t(QL_STDCALL* AddRef)(IUnknown* self);
    uint32_t(QL_STDCALL* Release)(IUnknown* self);
} IUnknownVtbl;
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};

/* The OLE container interfaces a control embedded as an ActiveX control reaches; slots in their COM order,
 * those the library never calls kept as placeholders. */
typedef struct IOleClientSite IOleClientSite;
typedef struct IOleClientSiteVtbl {
    int32_t(QL_STDCALL* QueryInterface)(IOleClientSite* self, const QLGuid* iid, void** out);
    uint32_t(QL_STDCALL* AddRef)(IOleClientSite* self);
    uint32_t(QL_STDCALL* Release)(IOleClientSite* self);
    void* SaveObject;
    void* GetMoniker;
    void* GetContainer;
    int32_t(QL_STDCALL* ShowObject)(IOleClientSite* self);
    void* OnShowWindow;
    void* RequestNewObjectLayout;
} IOleClientSiteVtbl;
struct IOleClientSite {
    const IOleClientSiteVtbl* lpVtbl;
};

typedef struct IOleObject IOleObject;
typedef struct IOleObjectVtbl {
    int32_t(QL_STDCALL* QueryInterface)(IOleObject* self, const QLGuid* iid, void** out);
    uint32_t(QL_STDCALL* AddRef)(IOleObject* self);
    uint32_t(QL_STDCALL* Release)(IOleObject* self);
    int32_t(QL_STDCALL* SetClientSite)(IOleObject* self, IOleClientSite* site);
    int32_t(QL_STDCALL* GetClientSite)(IOleObject* self, IOleClientSite** site);
    void* SetHostNames;
    void* Close;
    void* SetMoniker;
    void* GetMoniker;
    void* InitFromData;
    void* GetClipboardData;
    void* DoVerb;
    void* EnumVerbs;
    void* Update;
    void* IsUpToDate;
    void* GetUserClassID;
    void* GetUserType;
    void* SetExtent;
    void* GetExtent;
    void* Advise;
    void* Unadvise;
    void* EnumAdvise;
    void* GetMiscStatus;
    void* SetColorScheme;
} IOleObjectVtbl;
struct IOleObject {
    const IOleObjectVtbl* lpVtbl;
};

/* Host type descriptors; the derived interfaces and their IIDs come with the conversions. */
typedef struct IqlTypeDescriptor IqlTypeDescriptor;

/* ---- Assembly records ------------------------------------------------------------------------------ */

/* The host's reference to an assembly. Strings handed out by the library are COM task memory. */
typedef struct QLAssembly {
    char16_t* assemblyName; /* display name; host text may lack version, culture and token */
    char16_t* assemblyPath; /* full file path, or null */
} QLAssembly;
QL_CHECK_LAYOUT(QLAssembly, 8);
QL_CHECK_OFFSET(QLAssembly, assemblyPath, 4);

/* A count, then that many records inline; allocated with room for one more. */
typedef struct QLAssemblyList {
    int32_t numAssemblies;
    QLAssembly assemblies[1];
} QLAssemblyList;
QL_CHECK_LAYOUT(QLAssemblyList, 12);

typedef struct QLAssemblyInfoForDisplay {
    char16_t* name;           /* simple name */
    char16_t* version;        /* Version element, or null */
    char16_t* runtimeVersion; /* runtime the assembly was built for */
    char16_t* codeBase;       /* load location as a URL */
    char16_t* publicKeyToken; /* hex digits or "null", or null */
    char16_t* culture;        /* Culture element, or null */
} QLAssemblyInfoForDisplay;
QL_CHECK_LAYOUT(QLAssemblyInfoForDisplay, 24);
QL_CHECK_OFFSET(QLAssemblyInfoForDisplay, culture, 20);

typedef struct QLAssemblyInfoForDisplayList {
    int32_t numAssemblies;
    QLAssemblyInfoForDisplay assemblies[1];
} QLAssemblyInfoForDisplayList;
QL_CHECK_LAYOUT(QLAssemblyInfoForDisplayList, 28);

typedef struct QLNamespaceInfo QLNamespaceInfo;

/* Begins with a QLAssembly the host fills; the library fills the namespace data. */
typedef struct QLAssemblyInfo {
    char16_t* assemblyName;
    char16_t* assemblyPath;
    int32_t numNamespaces;
    QLNamespaceInfo** namespaces; /* numNamespaces pointers, released with DNFreeNamespaceArray */
} QLAssemblyInfo;
QL_CHECK_LAYOUT(QLAssemblyInfo, 16);
QL_CHECK_OFFSET(QLAssemblyInfo, numNamespaces, 8);
QL_CHECK_OFFSET(QLAssemblyInfo, namespaces, 12);

/* Records of classes, members and types; laid out with the browsing and object services. */
typedef struct QLClassInfo QLClassInfo;
typedef struct QLMethList QLMethList;
typedef struct QLPropList QLPropList;
typedef struct QLEventList QLEventList;
typedef struct QLTypeInfo QLTypeInfo;

#include "quorlan110/descriptors.h"
#include "quorlan110/records.h"

/* ---- Host functions the library calls by name ---------------------------------------------------- */

/* The host runtime implements these; the library calls them with the C calling convention, from whatever
 * thread runs the entry point or raises the event, several at once. It binds each at its first call, in the
 * host module: the module given to SetQLRTModule, else an executable exporting gQLRTVersion or AZNewHandle,
 * else a loaded qlrt.dll / libqlrt.so, else qlffrt.dll / libqlffrt.so. Without a module, or when the module
 * lacks the function, the process ends with exit code 1 after "Fatal Error" and a message on standard error
 * (the host's buffered output is flushed first). host/qlrt.h is an implementation of all of them.
 * A handle is a pointer to the host's pointer to a block; "host code" below is a non-zero result, which the
 * library passes through as the entry's code where noted. */

/* Delivers one event (a QLEventCbkInfo, valid only during the call) to the callback the record names, on
 * the raising thread, and returns when the host is done with it. 0: delivered; with QL_EVENT_REPLY_FLAG the
 * answers left in the record's slots are read back. Non-zero: nothing is read back. */
typedef int32_t (*QLFnEventCallbackVICall)(uint8_t* eventRecord);
/* The host's millisecond clock, stamped into event records. */
typedef uint32_t (*QLFnMilliSecs)(void);
/* A new descriptor of the host's variant type (one reference, which the library releases) into *td.
 * Negative: the event is not delivered. */
typedef int32_t (*QLFnGetQLVariantTDForDotNet)(IqlTypeDescriptor** td);
/* The object id behind a .NET refnum cookie (ctx from the refnum descriptor's GetContext). 0 and *objectId
 * a live id of the domain, which the library reads without releasing; non-zero: the refnum reads as null.
 * *ignored is not read. */
typedef int32_t (*QLFnDNGetClassInstanceFromCookie)(QLContext* ctx, uint32_t cookie, int32_t* ignored,
                                                    int32_t* objectId);
/* Frees a handle and its block; the result is ignored. */
typedef int32_t (*QLFnDSDisposeHandle)(UHandle h);
/* A new handle holding the path as zero-terminated UTF-8; the library disposes of it. Null: no text. */
typedef UHandle (*QLFnPathToCString)(PathRef* path);
/* Non-zero for a valid path. */
typedef int32_t (*QLFnFIsAPath)(PathRef* path);
/* Frees a pointer block the host allocated (a cluster descriptor's element array); the result is ignored. */
typedef int32_t (*QLFnDSDisposePtr)(void* p);
/* Copies n bytes from source to destination. */
typedef void (*QLFnMoveBlock)(const void* source, void* destination, uint32_t n);
/* A new handle of size bytes (contents undefined); null when out of memory (the library then fails the
 * conversion with QL_ERR_DOTNET_EXCEPTION, an OutOfMemoryException). */
typedef UHandle (*QLFnDSNewHandle)(uint32_t size);
/* Given null, a new empty path. */
typedef PathRef* (*QLFnFEmptyPath)(PathRef* path);
/* 0 and a new path made from byteCount bytes of UTF-8 text stored in *path. */
typedef int32_t (*QLFnFTextToPath)(const uint8_t* text, int32_t byteCount, PathRef** path);
/* Destroys *path. */
typedef void (*QLFnFDestroyPath)(PathRef** path);
/* 0 and a new cookie for objectId (an id the library made for it) into *cookie; hostFrees 1 when the host
 * releases the cookie (and with it the id), 0 when the library will (DNReleaseCookie). Host code: passed
 * through. */
typedef int32_t (*QLFnDNAllocCookieForObject)(int32_t domain, int32_t objectId, int32_t hostFrees,
                                              uint32_t* cookie);
/* 0: *variant (a new one for null) is prepared for a value of the .NET type typeInfo describes, *td holds
 * its content's descriptor (one reference, which the library releases) and *data the content's data slot,
 * which the library fills. Host code: passed through. */
typedef int32_t (*QLFnInitQlVarToDNTypeAndGetContents)(int32_t domain, QLTypeInfo* typeInfo,
                                                       QlVariant** variant, IqlTypeDescriptor** td,
                                                       void** data);
/* The cookie is invalid afterwards; the result is ignored. */
typedef int32_t (*QLFnDNReleaseCookie)(uint32_t cookie);
/* Destroys the variant and what it owns; the result is ignored. */
typedef int32_t (*QLFnQlVariantDestroy)(QlVariant* variant);
/* As DSNewHandle, every byte zero. */
typedef UHandle (*QLFnDSNewHClr)(uint32_t size);
/* Resizes the handle's block keeping its bytes, added bytes zero: 0, or a host code (passed through). */
typedef int32_t (*QLFnDSSetHSzClr)(UHandle h, uint32_t size);
/* Resizes the handle's block keeping its bytes: 0, or a host code. */
typedef int32_t (*QLFnDSSetHandleSize)(UHandle h, uint32_t size);
/* The smaller of a and b. */
typedef int32_t (*QLFnMin)(int32_t a, int32_t b);

/* ---- Entry points -------------------------------------------------------------------------------- */

/* The host calls the entry points through the pointers QLInitializeServer writes into its QLAppDomainSetup;
 * each serves the domain of that table. What holds for all of them:
 *
 * Results. Each returns a QLErrorCode: QL_SUCCESS (0) or the failure's code. The codes each entry can
 * return are listed with it; besides those, any entry that reaches the runtime answers
 * QL_ERR_DOTNET_EXCEPTION after DllForceTerm, and QL_ERR_NO_ERROR_OBJECT when a failure cannot even be
 * described (exhausted memory). Nothing is thrown and nothing unwinds into the host.
 *
 * Error text (LStr*** errStrOut, where an entry has one). Null: no text is wanted. Otherwise the address of
 * the host's variable holding an LStrHandle or null. Only a failure writes it: the handle there is resized
 * (DSSetHandleSize), or a new one is made (DSNewHandle) and stored when it holds null; the text is UTF-8 and
 * not zero-terminated. After success the variable is untouched. The handle is the host's before and after:
 * reuse it, or dispose of it with DSDisposeHandle. A .NET exception's text names its chain, outermost first,
 * and ends with " <append><b>" + the innermost exception's type + "</b>". Failing to write the text does not
 * change the code. Entries without errStrOut answer a code only.
 *
 * Classes (QLAssembly* qlAssembly with const char16_t* typeName, and the other such pairs). The assembly is
 * named by its record: a display name (a simple name finds the assembly only where the runtime's own loading
 * does; the cache needs the full name) and a file path or null; the path is also recorded for resolving that
 * name later. typeName is the full name as .NET writes it ("System.Text.StringBuilder", nested types
 * "Outer+Inner", by-reference types "System.Int32&"). A null record or name answers QL_ERR_INVALID_ARGUMENT;
 * an assembly that cannot be loaded QL_ERR_ASSEMBLY_NOT_LOADABLE ("loading the assembly from path ...");
 * a type the assembly lacks QL_ERR_TYPE_NOT_FOUND (empty text); a name past its bound QL_ERR_CANNOT_CONVERT.
 * The listing entries answer their own fixed code for all of these. Bounds, counted in UTF-16 units:
 *     type names       at most 8192 characters; at most 32 unescaped '[' open at once (an assembly-qualified
 *                      generic argument, [[T, asm]], takes two); at most 32 array, pointer or by-ref suffixes
 *                      in a row ("[]", "[,]", "*", "&" each count one); arrays of at most 32 dimensions
 *     member names     methods, properties, fields and events: at most 1024 characters
 *     assembly names   display names: at most 4096 characters
 *     assembly paths   at most 4096 characters
 *   An escaped character ("\[", "\,", "\+" ...) belongs to the name and counts only towards its length. The
 *   refusal's text names the bound, for example "The type name is nested more than 32 levels deep".
 *
 * Object ids. Every .NET object crosses as a signed 32-bit id; 0 is null, and ids may be negative. Each id
 * the library hands out (a new instance, a return value, an out argument, a value read, a conversion's
 * result, the object behind a COM pointer) is a new one that the host owns, also for an object it already
 * holds under another id: release each with DNCloseInstance. Ids the host passes as a target, an input
 * argument or a value to set stay the host's. Ids in output positions (a call's return slot and out
 * arguments, DNCreateInstanceInDomain's *pInstance, a static property's value slot) are released by the
 * library when the call succeeds, just before the new id is stored: pass 0 there, or an id you are giving
 * up. A closed, never issued or another domain's id is refused with QL_ERR_DOTNET_EXCEPTION and
 * "TARGET handle: 0x..." in the text, never dereferenced; a closed id stays refused for at least 2^31
 * further allocations. The host must not close an id while another of its calls still uses it.
 *
 * Records and lists handed out are the library's (zero-filled, with UTF-16 texts in COM task memory): give
 * each back through the DNFree... entry named with it, which accepts null at every level. Records the host
 * passes for the library to fill (QLAssemblyInfo, QLClassInfo, QLTypeInfo, the QLAssembly of
 * DNDiscoverAssembly) are the host's; the library fills their fields and the free entry releases only what
 * it put there.
 *
 * After a failure: list out-parameters hold null (a partial list is released); the id arrays, *pInstance
 * and the value slot *pParam hold what the host passed (except DNConvertToQLType with bFreeData, below);
 * other out-parameters may be written or not, and must not be freed unless documented.
 *
 * Threads. Any thread may call any entry, and several at once; a thread new to the runtime is attached by
 * its first call and may exit afterwards with nothing to undo. A call runs on the calling thread, except an
 * instance method call (DNInvokeMethod) or instance property access (DNInvokeProperty) whose target is a
 * Windows Forms control, or an object obtained through one: when the control's thread is another, the call
 * runs there (ISynchronizeInvoke.Invoke) and the caller waits, so that thread must be pumping messages.
 * Static members, fields, creation, conversions and events never leave the calling thread. Event callbacks
 * (EventCallbackVICall) run on the thread that raises the event, which waits for the host to return; from
 * inside one the host may call any entry point (the library holds no lock while the host runs), DllForceTerm
 * included. */

/* DNGetCLRVersion: the version of the running .NET runtime as dotted text ("4.0.30319.42000").
 *   CLRVersion  out: a new zero-terminated UTF-16 text in COM task memory; free it with DNFreeCLRVersion.
 * QL_ERR_INVALID_ARGUMENT for a null CLRVersion. */
typedef int32_t(QL_STDCALL* dGetCLRVersion)(char16_t** CLRVersion);
/* DNFreeCLRVersion: frees the text DNGetCLRVersion gave and nulls *CLRVersion (a null text is accepted).
 * QL_SUCCESS, also after DllForceTerm; QL_ERR_INVALID_ARGUMENT for a null CLRVersion. */
typedef int32_t(QL_STDCALL* dFreeCLRVersion)(char16_t** CLRVersion);

/* DNDiscoverAssembly: loads the assembly a record names and describes the one that loaded.
 *   qlAssemblyIn          in: the host's record.
 *   qlAssemblyOut         out: a host record that receives the loaded assembly's full name and file path
 *                         (library texts; release them with DNFreeAssembly). Without texts after a failure.
 *   pIsDifferentAssembly  out: 0 when the loaded assembly is the one asked for, else 1: another version or
 *                         culture, a name without a version, from the cache for a non-null path, or not
 *                         from the cache (or from another file) for a null (another) path.
 * QL_ERR_INVALID_ARGUMENT (null pointers), QL_ERR_ASSEMBLY_NOT_LOADABLE, QL_ERR_CANNOT_CONVERT. */
typedef int32_t(QL_STDCALL* dDiscoverAssembly)(QLAssembly* qlAssemblyIn, QLAssembly* qlAssemblyOut,
                                               int32_t* pIsDifferentAssembly);
/* DNLookupAssemblyName: the display name of an assembly file, without loading it.
 *   absolutePath  in: the file's path.
 *   pBstr         out: the full display name as a BSTR; free it with QLFreeBSTR (QLSysStringLen gives its
 *                 length).
 * QL_ERR_INVALID_ARGUMENT (null pointers); QL_ERR_DOTNET_EXCEPTION with the text for a missing or unreadable
 * file (QL_ERR_ASSEMBLY_NOT_LOADABLE or QL_ERR_NO_ERROR_OBJECT when no text could be made);
 * QL_ERR_CANNOT_CONVERT for a path past its bound. */
typedef int32_t(QL_STDCALL* dLookupAssemblyName)(const char16_t* absolutePath, char16_t** pBstr,
                                                 LStr*** errStrOut);
/* DNFreeAssembly: frees the two texts of a record the library filled (DNDiscoverAssembly) and nulls them;
 * the record itself is the host's. Null is accepted. QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeAssembly)(QLAssembly* pAssembly);
/* DNListAssembliesInGAC: every assembly of the runtime's assembly cache, the core library last.
 *   ppAssemblyList  out: a new list (full names and file paths); free it with DNFreeAssemblyList. Null after
 *                   a failure.
 * QL_ERR_INVALID_ARGUMENT for a null ppAssemblyList; QL_ERR_DOTNET_EXCEPTION. */
typedef int32_t(QL_STDCALL* dListAssembliesInGAC)(QLAssemblyList** ppAssemblyList);
/* DNListAllLoadedAssemblies: the assemblies loaded in this domain, described for display.
 *   ppAssemList  out: a new list; free it with DNFreeAssemblyInfoForDisplayList. Null after a failure.
 * QL_ERR_INVALID_ARGUMENT for a null ppAssemList; QL_ERR_DOTNET_EXCEPTION. */
typedef int32_t(QL_STDCALL* dListAllLoadedAssemblies)(QLAssemblyInfoForDisplayList** ppAssemList);
/* DNGetReferencedAssemblies: the assemblies an assembly references, each with the path it was found at.
 *   assembly        in: the host's record of the referencing assembly.
 *   ppAssemblyList  out: a new list; free it with DNFreeAssemblyList. Null after a failure.
 * QL_ERR_INVALID_ARGUMENT, QL_ERR_ASSEMBLY_NOT_LOADABLE, QL_ERR_CANNOT_CONVERT, QL_ERR_DOTNET_EXCEPTION. */
typedef int32_t(QL_STDCALL* dGetReferencedAssemblies)(QLAssembly* assembly, QLAssemblyList** ppAssemblyList);
/* DNListClassesInAssembly: the namespaces of an assembly's public classes, sorted, each with its sorted
 * classes and their class flags (QL_CLASS_...); generic definitions are left out.
 *   pAsmInfo  in-out: the host's record; its name and path are read, numNamespaces and namespaces written
 *             (what they held before is overwritten, not freed). Give the array back with
 *             DNFreeNamespaceArray(namespaces, numNamespaces). After a failure 0 and null.
 *   flags     in: class flags a class must all have to be listed; 0 lists every class.
 * QL_SUCCESS or QL_ERR_LIST_CLASSES, whatever the failure (a null record included). */
typedef int32_t(QL_STDCALL* dListClassesInAssembly)(QLAssemblyInfo* pAsmInfo, int32_t flags);
/* DNGetClassInfo: one class with its base chain and all its interfaces.
 *   pClassInfo  out: the host's record, filled with library texts and records; release them with
 *               DNFreeQLClassInfo, which leaves the record itself to the host. Emptied after a failure.
 * QL_ERR_INVALID_ARGUMENT (a null pClassInfo too), QL_ERR_ASSEMBLY_NOT_LOADABLE, QL_ERR_TYPE_NOT_FOUND,
 * QL_ERR_CANNOT_CONVERT, QL_ERR_DOTNET_EXCEPTION. */
typedef int32_t(QL_STDCALL* dGetClassInfo)(QLAssembly* qlAssembly, const char16_t* typeName,
                                           QLClassInfo* pClassInfo);
/* DNListMethodsInClass: a class's public methods (bLoadMeths non-zero) or public constructors (0), each with
 * its return record and parameters as QLParamInfo, in the runtime's order; generic method definitions are
 * left out.
 *   ppMethodList  out: a new list; free it with DNFreeQLMethList. Null after a failure.
 * QL_SUCCESS or QL_ERR_LIST_METHODS, whatever the failure. */
typedef int32_t(QL_STDCALL* dListMethodsInClass)(QLAssembly* qlAssembly, const char16_t* typeName,
                                                 QLMethList** ppMethodList, int32_t bLoadMeths);
/* DNFreeAssemblyList: frees a list of DNListAssembliesInGAC or DNGetReferencedAssemblies and nulls
 * *ppAssemblyList. Null at either level is accepted. QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeAssemblyList)(QLAssemblyList** ppAssemblyList);
/* DNFreeAssemblyInfoForDisplayList: frees a list of DNListAllLoadedAssemblies and nulls *ppAssemList. Null
 * at either level is accepted. QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeAssemblyInfoForDisplayList)(QLAssemblyInfoForDisplayList** ppAssemList);
/* DNFreeNamespaceArray: frees the namespaces array of DNListClassesInAssembly (pass its numNamespaces) with
 * every record in it; the host's QLAssemblyInfo still points at it: null its fields. Null is accepted.
 * QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeNamespaceArray)(QLNamespaceInfo** ppNameSpaceArray, int32_t numElems);
/* DNFreeQLClassInfo: releases what DNGetClassInfo put into the host's record and nulls those fields; the
 * record itself is the host's. Null is accepted. QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeQLClassInfo)(QLClassInfo* pClassInfo);
/* DNFreeQLMethList: frees a list of DNListMethodsInClass, the QLMethList itself included: the host's pointer
 * dangles afterwards. Null is accepted. QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeQLMethList)(QLMethList* pMethodList);
/* DNListPropsInClass: a class's public properties (without index parameters) and public fields, each with
 * its QL_PROP_... flags and type.
 *   ppPropList  out: a new list; free it with DNFreeQLPropList. Null after a failure.
 * QL_SUCCESS or QL_ERR_LIST_PROPERTIES, whatever the failure. */
typedef int32_t(QL_STDCALL* dListPropsInClass)(QLAssembly* qlAssembly, const char16_t* typeName,
                                               QLPropList** ppPropList);
/* DNFreeQLPropList: frees a list of DNListPropsInClass, the QLPropList itself included. Null is accepted.
 * QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeQLPropList)(QLPropList* pPropList);
/* DNListEventsInClass: a class's public events, each with its handler's return record and parameters.
 *   ppEventList  out: a new list; free it with DNFreeQLEventList. Null after a failure.
 * QL_SUCCESS or QL_ERR_LIST_EVENTS, whatever the failure. */
typedef int32_t(QL_STDCALL* dListEventsInClass)(QLAssembly* qlAssembly, const char16_t* typeName,
                                                QLEventList** ppEventList);
/* DNFreeQLEventList: frees a list of DNListEventsInClass, the QLEventList itself included. Null is accepted.
 * QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeQLEventList)(QLEventList* pEventList);
/* DNClassInheritsFrom: whether a value of the child class can be assigned to the parent class (the same
 * class, a base class or an implemented interface).
 *   retval  out: 1 or 0.
 * QL_ERR_INVALID_ARGUMENT (a null retval too), QL_ERR_ASSEMBLY_NOT_LOADABLE, QL_ERR_TYPE_NOT_FOUND,
 * QL_ERR_CANNOT_CONVERT, QL_ERR_DOTNET_EXCEPTION. */
typedef int32_t(QL_STDCALL* dClassInheritsFrom)(QLAssembly* childAssembly, const char16_t* childTypeName,
                                                QLAssembly* parentAssembly, const char16_t* parentTypeName,
                                                int32_t* retval);
/* DNGetIconForType: a class's toolbox icon (its ToolboxBitmapAttribute, else an image resource beside the
 * type, else the default control image).
 *   phIcon  out: an icon of this platform's drawing library (libgdiplus), or null when there is no image.
 *           The host's from then on; the library never destroys it.
 * QL_ERR_INVALID_ARGUMENT (a null phIcon too), QL_ERR_ASSEMBLY_NOT_LOADABLE, QL_ERR_TYPE_NOT_FOUND,
 * QL_ERR_CANNOT_CONVERT, QL_ERR_DOTNET_EXCEPTION. */
typedef int32_t(QL_STDCALL* dGetIconForType)(QLAssembly* qlAssembly, const char16_t* typeName, HICON* phIcon,
                                             LStr*** errStrOut);

/* DNCloseInstance: releases an object id the library handed out; the id is refused from then on.
 *   instance                      in: the id; 0 does nothing.
 *   removeObjFromSyncInvokeTable  in: non-zero also forgets that the object was obtained through a control
 *                                 (later calls on it are no longer marshalled to the control's thread).
 * QL_SUCCESS, or QL_ERR_DOTNET_EXCEPTION for a closed, foreign or never issued id (no text). */
typedef int32_t(QL_STDCALL* dCloseInstance)(int32_t instance, int32_t removeObjFromSyncInvokeTable);
/* DNGetIUnknownForObject: the COM identity of an object.
 *   ppIUnknown  out: an IUnknown with one reference for the caller, which it gives back with Release.
 * QL_ERR_DOTNET_EXCEPTION (id 0 or a refused id, a null ppIUnknown, the runtime's refusal). */
typedef int32_t(QL_STDCALL* dGetIUnknownForObject)(int32_t objectId, IUnknown** ppIUnknown,
                                                   LStr*** errStrOut);
/* DNGetObjectForIUnknown: the .NET object behind a COM pointer (a runtime callable wrapper for a foreign
 * one).
 *   pIUnknown  in: borrowed: the caller's reference stays the caller's.
 *   pObjectId  out: a new id.
 * QL_ERR_DOTNET_EXCEPTION (null pointers, the runtime's refusal). */
typedef int32_t(QL_STDCALL* dGetObjectForIUnknown)(IUnknown* pIUnknown, int32_t* pObjectId,
                                                   LStr*** errStrOut);
/* DNGetTypeInfoForObject: describes an object's run-time type.
 *   pTypeInfo  out: the host's record, filled with library texts (and QLEnumInfo); release them with
 *              DNFreeQLTypeInfo.
 * QL_ERR_DOTNET_EXCEPTION: id 0, a refused id, a null pTypeInfo, an abstract run-time type ("Type of object
 * was returned as ..., which is an abstract type."). */
typedef int32_t(QL_STDCALL* dGetTypeInfoForObject)(int32_t objectId, QLTypeInfo* pTypeInfo,
                                                   LStr*** errStrOut);
/* DNFreeQLTypeInfo: releases what the library put into a QLTypeInfo (DNGetTypeInfoForObject) and nulls
 * those fields; the record itself is the host's. Null is accepted. QL_SUCCESS. */
typedef int32_t(QL_STDCALL* dFreeQLTypeInfo)(QLTypeInfo* pTypeInfo);
/* DNConvertToDNType: host data into a new .NET object.
 *   pQlData     in: the data slot of one value td describes (for a string, the address of the variable
 *               holding its LStrHandle); read, never changed or taken. Null converts to id 0.
 *   td          in: the host's descriptor of the data; borrowed (the library releases the references it
 *               takes).
 *   qlAssembly, typeName  in: the .NET type wanted, or a null typeName for the natural one (a 32-bit
 *               integer becomes System.Int32); steers Char, Decimal, enumerations and element types.
 *   pDNData     out: the new id, 0 for a null value.
 * QL_ERR_CANNOT_CONVERT (a host type or value that cannot be converted), QL_ERR_DOTNET_EXCEPTION (a null
 * pDNData, a failing descriptor call, the runtime's conversion refusing the value), the class lookup's
 * codes. */
typedef int32_t(QL_STDCALL* dConvertToDNType)(void* pQlData, IqlTypeDescriptor* td, QLAssembly* qlAssembly,
                                              const char16_t* typeName, int32_t* pDNData, LStr*** errStrOut);
/* DNConvertToQLType: a .NET object into host data.
 *   pDNDataObject  in-out: the id of the object (0: the descriptor's default value is written).
 *   pQlData        in-out: the data slot; it must hold valid data of td's type or its InitData default, and
 *                  what that owns is reused or released (a string handle is replaced, an array handle
 *                  resized): after success it holds the value, owned by the host.
 *   td             in: the descriptor of the host type wanted; borrowed.
 *   bFreeData      in: non-zero closes the id in the same call, success or not: *pDNDataObject reads 0
 *                  afterwards, also after a failure. 0 leaves the id the host's.
 * QL_ERR_CANNOT_CONVERT, QL_ERR_DOTNET_EXCEPTION (a null pointer, a refused id, a value of another type
 * that does not convert, a failing descriptor call), a host function's code (DSSetHSzClr,
 * DNAllocCookieForObject, InitQlVarToDNTypeAndGetContents). */
typedef int32_t(QL_STDCALL* dConvertToQLType)(int32_t* pDNDataObject, void* pQlData, IqlTypeDescriptor* td,
                                              int32_t bFreeData, LStr*** errStrOut);
/* DNIsDownCastOK: whether an object is of a class, derives from it or implements it.
 *   isOK  out: 1 or 0 (0 for id 0).
 * The class lookup's codes; QL_ERR_DOTNET_EXCEPTION (a refused id, a null isOK). */
typedef int32_t(QL_STDCALL* dIsDownCastOK)(int32_t objectId, QLAssembly* qlAssembly, const char16_t* typeName,
                                           int32_t* isOK, LStr*** errStrOut);
/* DNInvokeProperty: reads or writes a public property.
 *   invokeType    in: QL_INVOKE_STATIC for a static property of the class (found by name alone, objectId
 *                 not read), anything else for an instance property of objectId, found by name and type.
 *   qlAssembly, typeName  in: the class.
 *   objectId      in: the target (instance kind); stays the host's.
 *   propertyName  in: the property's name.
 *   pParam        in-out: the value slot. Set: in, the id of the value to write (stays the host's; left
 *                 as it is). Get: out, a new id of the value read; an instance get overwrites the incoming
 *                 id without releasing it, a static get releases it when the call succeeds.
 *   qlPropTypeAssembly, propTypeName  in: the property's declared type, always looked up (for both kinds).
 *   getProp       in: non-zero to read, 0 to write.
 * QL_ERR_MEMBER_NOT_FOUND (no instance property of that name and exact type, or it has index parameters),
 * QL_ERR_DOTNET_EXCEPTION ("Error accessing [static] property Class.Name" with the exception: a missing
 * static property, a value of the wrong type, the accessor's exception, a refused id), the class lookups'
 * codes; QL_ERR_INVALID_ARGUMENT for a property name with brackets. Marshalled to a control's thread as
 * described above (instance kind). */
typedef int32_t(QL_STDCALL* dInvokeProperty)(int32_t invokeType, QLAssembly* qlAssembly,
                                             const char16_t* typeName, int32_t objectId,
                                             const char16_t* propertyName, int32_t* pParam,
                                             QLAssembly* qlPropTypeAssembly, const char16_t* propTypeName,
                                             int32_t getProp, LStr*** errStrOut);
/* DNGetSetField: reads or writes a public field (instance fields, inherited ones included, and static fields
 * declared on the class itself).
 *   invokeType  in: QL_INVOKE_STATIC for a static field (objectId not read), else an instance field of
 *               objectId.
 *   pParam      in-out: as for DNInvokeProperty, except that a get of either kind overwrites the incoming
 *               id without releasing it.
 *   getField    in: non-zero to read, 0 to write.
 * QL_ERR_MEMBER_NOT_FOUND, QL_ERR_DOTNET_EXCEPTION ("Error accessing [static] field Class.Name"), the class
 * lookup's codes; QL_ERR_INVALID_ARGUMENT for a field name with brackets. Never marshalled. */
typedef int32_t(QL_STDCALL* dGetSetField)(int32_t invokeType, QLAssembly* qlAssembly,
                                          const char16_t* typeName, int32_t objectId,
                                          const char16_t* fieldName, int32_t* pParam, int32_t getField,
                                          LStr*** errStrOut);
/* DNInvokeMethod: calls a public method of a class (static) or of an object.
 *   invokeType  in: QL_INVOKE_STATIC, or anything else for an instance method of objectId.
 *   qlAssembly, typeName  in: the class (an interface's methods are also searched in its base interfaces).
 *   objectId    in: the target (instance kind); stays the host's. Not read for the static kind.
 *   methodName  in: the method's name. A generic method carries its type arguments as .NET writes those of
 *               a generic type: each assembly-qualified in its own brackets, "ToList[[System.Int32,
 * mscorlib]]", or, for types of mscorlib and of the class's own assembly, by full name,
 * "ToList[System.Int32]". The parameter types (entries 1..) are then those of the closed method. Where
 * generic definitions share the parameter list of a non-generic method, the non-generic one is called.
 *   numParams   in: entries of each of the four arrays: the return slot plus one per parameter (1 for a
 *               method without parameters; 0 reads no array and gives no result back).
 * The call arrays, each numParams long; entry 0 is the return slot, entry i > 0 parameter i in declaration
 * order:
 *   paramTypeAssemblies, paramTypeNames  in: the types: entry 0 the return type (looked up, "System.Void"
 *               for none, not used to choose the method), entries 1.. the declared parameter types, which
 *               choose among overloads; an out or ref parameter is its by-reference type ("System.Int32&").
 *   paramFlagArray  in: the parameter's flags as the member listing gave them (QLParamInfo.flags); only
 *               QL_PARAM_OUT is read, and not for entry 0: it makes the entry an output.
 *   paramDataArray  in-out: object ids. Entry 0: out, the result's new id (0 for void or null); the
 *               incoming id there is released. An entry with QL_PARAM_OUT: in, the value passed (for a ref
 *               parameter), out, a new id of what the method left; the incoming id is released. Other
 *               entries: in, the arguments (0 for null), left as they are. Releases and replacements happen
 *               only when the call succeeds; after any failure the array is as the host passed it.
 * QL_ERR_METHOD_NOT_FOUND (no method of that name, kind and parameter types; for a generic name, no generic
 * method of that name, number of type arguments and parameter types, the text saying which),
 * QL_ERR_INVALID_ARGUMENT (unbalanced or empty brackets in the name), QL_ERR_TYPE_NOT_FOUND (a type argument
 * that does not resolve), QL_ERR_DOTNET_EXCEPTION ("Error calling [static] method Class.Name", with the
 * method's exception inside TargetInvocationException; a type argument that violates a constraint or is an
 * open generic type; a Missing.Value argument for a parameter with no default value, refused before the call
 * with an ArgumentException naming the method and the parameter; a refused id; null arrays with numParams >
 * 0; a negative numParams), the class lookups' codes. Marshalled to a control's thread as described above
 * (instance kind). */
typedef int32_t(QL_STDCALL* dInvokeMethod)(int32_t invokeType, QLAssembly* qlAssembly,
                                           const char16_t* typeName, int32_t objectId,
                                           const char16_t* methodName, int32_t numParams,
                                           QLAssembly** paramTypeAssemblies, const char16_t** paramTypeNames,
                                           int32_t* paramFlagArray, int32_t* paramDataArray,
                                           LStr*** errStrOut);
/* DNRegisterEvent: attaches the host's callback to a .NET event, or detaches it. Every raise then calls the
 * host function EventCallbackVICall on the raising thread with a QLEventCbkInfo (quorlan110/records.h).
 *   bReg         in: non-zero to register, 0 to unregister.
 *   qlAssembly, typeName  in: the class declaring the event (inherited events are found too).
 *   objectId     in: the object whose event it is; 0 for a static event. Stays the host's (close it
 *                only after unregistering).
 *   eType        in: the host's event type code, passed back in every record (eventType).
 *   eFlags       in: QL_EVENT_REPLY_FLAG to have the host's answers read back into the event's return value
 *                and by-reference arguments (the library then releases the slots' data); no other bit is
 *                read. Without it the data in the slots is the host's to release.
 *   szEventName  in: the event's name.
 *   viCBRef, cookie, userParam  in: opaque host values passed back in every record. viCBRef and cookie
 *                together name the registration: registering the same pair twice attaches two callbacks,
 *                and unregistering detaches the latest one; unregistering a pair that has none does nothing.
 * QL_ERR_EVENT_NOT_FOUND, QL_ERR_CANNOT_CONVERT (an event signature no callback can be made for),
 * QL_ERR_SINK_MEMBER_MISSING, QL_ERR_DOTNET_EXCEPTION ("Error registering event Class.Name": a refused id,
 * an instance event without an object, the event's add or remove accessor failing), the class lookup's
 * codes. Each registration keeps its generated sink type for the domain's life (notes at the end). */
typedef int32_t(QL_STDCALL* dRegisterEvent)(int32_t bReg, QLAssembly* qlAssembly, const char16_t* typeName,
                                            int32_t objectId, uint32_t eType, uint32_t eFlags,
                                            const char16_t* szEventName, void* viCBRef, void* cookie,
                                            void* userParam, LStr*** errStrOut);
/* DNCreateInstanceInDomain: creates an object: constructed here with the public constructor the arguments
 * fit, client-activated remotely, or the proxy of a well-known remote object, as the domain's remoting
 * configuration says.
 *   isDesigntime    in: not used.
 *   qlAssembly, typeName  in: the class.
 *   numParams       in: the constructor's argument count; 0 reads neither array.
 *   paramFlagArray  in: numParams flags from the constructor's listing; only QL_PARAM_OUT is read.
 *   paramDataArray  in-out: numParams argument ids, as for DNInvokeMethod's entries 1.. (there is no return
 *                   slot here): QL_PARAM_OUT entries are replaced by new ids after success.
 *   pInstance       in-out, may be null: out, the new object's id; the incoming id there is released after
 *                   success (pass 0). Null creates the object without handing out an id.
 * QL_ERR_DOTNET_EXCEPTION ("Error creating instance of Name in assembly ..." with the exception: no
 * constructor fits, it throws, an abstract class), the class lookup's codes. After a failure the arrays and
 * *pInstance are as the host passed them. */
typedef int32_t(QL_STDCALL* dCreateInstanceInDomain)(int32_t isDesigntime, QLAssembly* qlAssembly,
                                                     const char16_t* typeName, int32_t numParams,
                                                     int32_t* paramFlagArray, int32_t* paramDataArray,
                                                     int32_t* pInstance, LStr*** errStrOut);

/* The host's setup record for one application domain. The library writes only the entry slots; the first
 * 44 bytes are the host's and are never read or written. */
typedef struct QLAppDomainSetup {
    uint8_t hostReserved[44];
    dGetCLRVersion DNGetCLRVersion;
    dFreeCLRVersion DNFreeCLRVersion;
    dDiscoverAssembly DNDiscoverAssembly;
    dLookupAssemblyName DNLookupAssemblyName;
    dFreeAssembly DNFreeAssembly;
    dListAssembliesInGAC DNListAssembliesInGAC;
    dListAllLoadedAssemblies DNListAllLoadedAssemblies;
    dGetReferencedAssemblies DNGetReferencedAssemblies;
    dListClassesInAssembly DNListClassesInAssembly;
    dGetClassInfo DNGetClassInfo;
    dListMethodsInClass DNListMethodsInClass;
    dFreeAssemblyList DNFreeAssemblyList;
    dFreeAssemblyInfoForDisplayList DNFreeAssemblyInfoForDisplayList;
    dFreeNamespaceArray DNFreeNamespaceArray;
    dFreeQLClassInfo DNFreeQLClassInfo;
    dFreeQLMethList DNFreeQLMethList;
    dListPropsInClass DNListPropsInClass;
    dFreeQLPropList DNFreeQLPropList;
    dListEventsInClass DNListEventsInClass;
    dFreeQLEventList DNFreeQLEventList;
    dClassInheritsFrom DNClassInheritsFrom;
    dGetIconForType DNGetIconForType;
    dCloseInstance DNCloseInstance;
    dGetIUnknownForObject DNGetIUnknownForObject;
    dGetObjectForIUnknown DNGetObjectForIUnknown;
    dGetTypeInfoForObject DNGetTypeInfoForObject;
    dFreeQLTypeInfo DNFreeQLTypeInfo;
    dConvertToDNType DNConvertToDNType;
    dConvertToQLType DNConvertToQLType;
    dIsDownCastOK DNIsDownCastOK;
    dInvokeProperty DNInvokeProperty;
    dGetSetField DNGetSetField;
    dInvokeMethod DNInvokeMethod;
    dRegisterEvent DNRegisterEvent;
    void* unused180; /* unused slots keep their place */
    void* unused184;
    dCreateInstanceInDomain DNCreateInstanceInDomain;
} QLAppDomainSetup;
QL_CHECK_LAYOUT(QLAppDomainSetup, 192);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetCLRVersion, 44);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeCLRVersion, 48);
QL_CHECK_OFFSET(QLAppDomainSetup, DNDiscoverAssembly, 52);
QL_CHECK_OFFSET(QLAppDomainSetup, DNLookupAssemblyName, 56);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeAssembly, 60);
QL_CHECK_OFFSET(QLAppDomainSetup, DNListAssembliesInGAC, 64);
QL_CHECK_OFFSET(QLAppDomainSetup, DNListAllLoadedAssemblies, 68);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetReferencedAssemblies, 72);
QL_CHECK_OFFSET(QLAppDomainSetup, DNListClassesInAssembly, 76);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetClassInfo, 80);
QL_CHECK_OFFSET(QLAppDomainSetup, DNListMethodsInClass, 84);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeAssemblyList, 88);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeAssemblyInfoForDisplayList, 92);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeNamespaceArray, 96);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeQLClassInfo, 100);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeQLMethList, 104);
QL_CHECK_OFFSET(QLAppDomainSetup, DNListPropsInClass, 108);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeQLPropList, 112);
QL_CHECK_OFFSET(QLAppDomainSetup, DNListEventsInClass, 116);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeQLEventList, 120);
QL_CHECK_OFFSET(QLAppDomainSetup, DNClassInheritsFrom, 124);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetIconForType, 128);
QL_CHECK_OFFSET(QLAppDomainSetup, DNCloseInstance, 132);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetIUnknownForObject, 136);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetObjectForIUnknown, 140);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetTypeInfoForObject, 144);
QL_CHECK_OFFSET(QLAppDomainSetup, DNFreeQLTypeInfo, 148);
QL_CHECK_OFFSET(QLAppDomainSetup, DNConvertToDNType, 152);
QL_CHECK_OFFSET(QLAppDomainSetup, DNConvertToQLType, 156);
QL_CHECK_OFFSET(QLAppDomainSetup, DNIsDownCastOK, 160);
QL_CHECK_OFFSET(QLAppDomainSetup, DNInvokeProperty, 164);
QL_CHECK_OFFSET(QLAppDomainSetup, DNGetSetField, 168);
QL_CHECK_OFFSET(QLAppDomainSetup, DNInvokeMethod, 172);
QL_CHECK_OFFSET(QLAppDomainSetup, DNRegisterEvent, 176);
QL_CHECK_OFFSET(QLAppDomainSetup, DNCreateInstanceInDomain, 188);

/* ---- Exports ------------------------------------------------------------------------------------- */

/* Exported functions; any thread may call them. A host starts the runtime, makes a server for each domain it
 * uses and initializes it with its setup record; from then on it calls the entry points:
 *     DllEnsureInit();  server = QLCreateServer(NULL, NULL);  QLInitializeServer(server, 1, &setup, &err);
 *     setup.DNGetCLRVersion(&text); ...
 * examples/ holds short complete hosts. */

typedef struct QLServer QLServer; /* a CrossDomainServer; lives as long as its domain, never freed */

/* Names the host run-time module whose functions the library binds (a dlopen handle), or NULL to fall back
 * to the search described with the host functions. Takes effect at each function's next call; the module
 * must stay loaded while the library may call it. */
void SetQLRTModule(void* module) QL_NOEXCEPT;

/* Starts the .NET runtime once per process and loads the library's own assembly; later calls return at once.
 * QL_SUCCESS, or QL_ERR_DOTNET_EXCEPTION when the runtime cannot start, or after DllForceTerm (the runtime
 * cannot start twice in one process). QLCreateServer calls it too. */
int32_t DllEnsureInit(void) QL_NOEXCEPT;

/* Closes the library for the rest of the process: later entry calls answer QL_ERR_DOTNET_EXCEPTION; calls in
 * flight on other threads are waited for up to 5 s (calls of the calling thread, as when it is called from
 * inside an event callback, are not). The runtime itself stays loaded. Always QL_SUCCESS. */
int32_t DllForceTerm(void) QL_NOEXCEPT;

/* Makes an application domain (null friendly name: the default domain, and the file is not used) with an
 * optional configuration file, and a CrossDomainServer inside it; null on failure (the runtime not started
 * or closed, or the domain refused). A domain made with a configuration file has that file's directory as its
 * application base, so the assemblies of the types the file names (client-activated and well-known remoting
 * types, applied by QLInitializeServer) are found when they sit beside it. Without a file the new domain
 * shares the current domain's configuration file and application base. Every call makes a new server, and
 * only one server of a domain can be initialized. Texts are UTF-16, read during the call only. */
QLServer* QLCreateServer(const char16_t* friendlyName, const char16_t* configurationFile) QL_NOEXCEPT;

/* The server's Initialize, once per domain: makes it the domain's server with the host's number for it,
 * applies the domain's remoting configuration, and writes one pointer per entry point into setup's slots
 * (its first 44 bytes are the host's and are neither read nor written). The pointers stay valid for the
 * domain's life; the setup record may be copied or freed afterwards.
 *   server     in: from QLCreateServer.
 *   appDomain  in: the host's number for the domain, passed back in every event record.
 *   setup      out: the host's record.
 *   errStrOut  as for the entry points.
 * QL_SUCCESS; QL_ERR_INVALID_ARGUMENT for a null server (no text) or setup ("No setup information passed to
 * the CrossDomainServer") and for a second call ("Attempt to reinitialize a .NET domain's
 * CrossDomainServer"); QL_ERR_DOTNET_EXCEPTION when the remoting configuration cannot be applied (the server
 * then stays initialized, with no table). */
int32_t QLInitializeServer(QLServer* server, int32_t appDomain, QLAppDomainSetup* setup,
                           LStr*** errStrOut) QL_NOEXCEPT;

/* Frees a BSTR that the library handed out (DNLookupAssemblyName); null is ignored. */
void QLFreeBSTR(char16_t* bstr) QL_NOEXCEPT;

/* Length in UTF-16 units stored in front of a BSTR; 0 for null. */
uint32_t QLSysStringLen(const char16_t* bstr) QL_NOEXCEPT;

/* ---- Notes for host authors ---------------------------------------------------------------------------
 * What the library keeps, by design, for the life of a domain or the process:
 * - every event registration keeps its generated sink type (about 4.4 KB) for the domain's life, also after
 *   it is unregistered;
 * - every distinct assembly name that was asked for and failed to load keeps its entry in the domain's
 *   assembly path registry (about 215 bytes);
 * - a .NET finalizer that throws ends the process, as it does without this library. */

#if defined(__cplusplus)
}
#endif

#endif
