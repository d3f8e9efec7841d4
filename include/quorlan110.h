/* libquorlan110: the .NET bridge of the Quorlan host runtime.
 *
 * Public C ABI. Every record is laid out exactly as a 32-bit host sees it; with 4-byte pointers the
 * static_asserts below pin each offset. On 64-bit the pointer fields widen naturally.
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

/* Host counted string: a signed byte count, then that many UTF-8 bytes, not zero-terminated. */
typedef struct LStr {
    int32_t cnt;
    uint8_t str[1];
} LStr;
typedef LStr** LStrHandle;

typedef struct PathRef PathRef;     /* opaque host path */
typedef struct QlVariant QlVariant; /* opaque host variant */
typedef struct QLContext QLContext; /* opaque host execution context */
typedef void* HICON;                /* icon handle owned by the host once returned */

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

/* All use the C calling convention. The library binds them at first use in the host module: the module
 * given to SetQLRTModule, else an executable exporting gQLRTVersion or AZNewHandle, else a loaded
 * qlrt.dll / libqlrt.so, else qlffrt.dll / libqlffrt.so. */
typedef int32_t (*QLFnEventCallbackVICall)(uint8_t* eventRecord);
typedef uint32_t (*QLFnMilliSecs)(void);
typedef int32_t (*QLFnGetQLVariantTDForDotNet)(IqlTypeDescriptor** td);
typedef int32_t (*QLFnDNGetClassInstanceFromCookie)(QLContext* ctx, uint32_t cookie, int32_t* ignored,
                                                    int32_t* objectId);
typedef int32_t (*QLFnDSDisposeHandle)(UHandle h);
typedef UHandle (*QLFnPathToCString)(PathRef* path);
typedef int32_t (*QLFnFIsAPath)(PathRef* path);
typedef int32_t (*QLFnDSDisposePtr)(void* p);
typedef void (*QLFnMoveBlock)(const void* source, void* destination, uint32_t n);
typedef UHandle (*QLFnDSNewHandle)(uint32_t size);
typedef PathRef* (*QLFnFEmptyPath)(PathRef* path);
typedef int32_t (*QLFnFTextToPath)(const uint8_t* text, int32_t byteCount, PathRef** path);
typedef void (*QLFnFDestroyPath)(PathRef** path);
typedef int32_t (*QLFnDNAllocCookieForObject)(int32_t domain, int32_t objectId, int32_t hostFrees,
                                              uint32_t* cookie);
typedef int32_t (*QLFnInitQlVarToDNTypeAndGetContents)(int32_t domain, QLTypeInfo* typeInfo,
                                                       QlVariant** variant, IqlTypeDescriptor** td,
                                                       void** data);
typedef int32_t (*QLFnDNReleaseCookie)(uint32_t cookie);
typedef int32_t (*QLFnQlVariantDestroy)(QlVariant* variant);
typedef UHandle (*QLFnDSNewHClr)(uint32_t size);
typedef int32_t (*QLFnDSSetHSzClr)(UHandle h, uint32_t size);
typedef int32_t (*QLFnDSSetHandleSize)(UHandle h, uint32_t size);
typedef int32_t (*QLFnMin)(int32_t a, int32_t b);

/* ---- Entry points -------------------------------------------------------------------------------- */

/* Names passed to the entry points are bounded. A name past a bound is refused before .NET sees it: the
   entry answers 1173 (its fixed code, for the listing entries) with a text naming the bound, for example
   "The type name is nested more than 32 levels deep". Lengths count UTF-16 units.
     type names       at most 8192 characters; at most 32 unescaped '[' open at once (an assembly-qualified
                      generic argument, [[T, asm]], takes two); at most 32 array, pointer or by-ref suffixes
                      in a row ("[]", "[,]", "*", "&" each count one); arrays of at most 32 dimensions
     member names     methods, properties, fields and events: at most 1024 characters
     assembly names   display names: at most 4096 characters
     assembly paths   at most 4096 characters
   An escaped character ("\[", "\,", "\+" ...) belongs to the name and counts only towards its length. */

typedef int32_t(QL_STDCALL* dGetCLRVersion)(char16_t** CLRVersion);
typedef int32_t(QL_STDCALL* dFreeCLRVersion)(char16_t** CLRVersion);
typedef int32_t(QL_STDCALL* dDiscoverAssembly)(QLAssembly* qlAssemblyIn, QLAssembly* qlAssemblyOut,
                                               int32_t* pIsDifferentAssembly);
typedef int32_t(QL_STDCALL* dLookupAssemblyName)(const char16_t* absolutePath, char16_t** pBstr,
                                                 LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dFreeAssembly)(QLAssembly* pAssembly);
typedef int32_t(QL_STDCALL* dListAssembliesInGAC)(QLAssemblyList** ppAssemblyList);
typedef int32_t(QL_STDCALL* dListAllLoadedAssemblies)(QLAssemblyInfoForDisplayList** ppAssemList);
typedef int32_t(QL_STDCALL* dGetReferencedAssemblies)(QLAssembly* assembly, QLAssemblyList** ppAssemblyList);
typedef int32_t(QL_STDCALL* dListClassesInAssembly)(QLAssemblyInfo* pAsmInfo, int32_t flags);
typedef int32_t(QL_STDCALL* dGetClassInfo)(QLAssembly* qlAssembly, const char16_t* typeName,
                                           QLClassInfo* pClassInfo);
typedef int32_t(QL_STDCALL* dListMethodsInClass)(QLAssembly* qlAssembly, const char16_t* typeName,
                                                 QLMethList** ppMethodList, int32_t bLoadMeths);
typedef int32_t(QL_STDCALL* dFreeAssemblyList)(QLAssemblyList** ppAssemblyList);
typedef int32_t(QL_STDCALL* dFreeAssemblyInfoForDisplayList)(QLAssemblyInfoForDisplayList** ppAssemList);
typedef int32_t(QL_STDCALL* dFreeNamespaceArray)(QLNamespaceInfo** ppNameSpaceArray, int32_t numElems);
typedef int32_t(QL_STDCALL* dFreeQLClassInfo)(QLClassInfo* pClassInfo);
typedef int32_t(QL_STDCALL* dFreeQLMethList)(QLMethList* pMethodList);
typedef int32_t(QL_STDCALL* dListPropsInClass)(QLAssembly* qlAssembly, const char16_t* typeName,
                                               QLPropList** ppPropList);
typedef int32_t(QL_STDCALL* dFreeQLPropList)(QLPropList* pPropList);
typedef int32_t(QL_STDCALL* dListEventsInClass)(QLAssembly* qlAssembly, const char16_t* typeName,
                                                QLEventList** ppEventList);
typedef int32_t(QL_STDCALL* dFreeQLEventList)(QLEventList* pEventList);
typedef int32_t(QL_STDCALL* dClassInheritsFrom)(QLAssembly* childAssembly, const char16_t* childTypeName,
                                                QLAssembly* parentAssembly, const char16_t* parentTypeName,
                                                int32_t* retval);
typedef int32_t(QL_STDCALL* dGetIconForType)(QLAssembly* qlAssembly, const char16_t* typeName, HICON* phIcon,
                                             LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dCloseInstance)(int32_t instance, int32_t removeObjFromSyncInvokeTable);
typedef int32_t(QL_STDCALL* dGetIUnknownForObject)(int32_t objectId, IUnknown** ppIUnknown,
                                                   LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dGetObjectForIUnknown)(IUnknown* pIUnknown, int32_t* pObjectId,
                                                   LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dGetTypeInfoForObject)(int32_t objectId, QLTypeInfo* pTypeInfo,
                                                   LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dFreeQLTypeInfo)(QLTypeInfo* pTypeInfo);
typedef int32_t(QL_STDCALL* dConvertToDNType)(void* pQlData, IqlTypeDescriptor* td, QLAssembly* qlAssembly,
                                              const char16_t* typeName, int32_t* pDNData, LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dConvertToQLType)(int32_t* pDNDataObject, void* pQlData, IqlTypeDescriptor* td,
                                              int32_t bFreeData, LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dIsDownCastOK)(int32_t objectId, QLAssembly* qlAssembly, const char16_t* typeName,
                                           int32_t* isOK, LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dInvokeProperty)(int32_t invokeType, QLAssembly* qlAssembly,
                                             const char16_t* typeName, int32_t objectId,
                                             const char16_t* propertyName, int32_t* pParam,
                                             QLAssembly* qlPropTypeAssembly, const char16_t* propTypeName,
                                             int32_t getProp, LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dGetSetField)(int32_t invokeType, QLAssembly* qlAssembly,
                                          const char16_t* typeName, int32_t objectId,
                                          const char16_t* fieldName, int32_t* pParam, int32_t getField,
                                          LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dInvokeMethod)(int32_t invokeType, QLAssembly* qlAssembly,
                                           const char16_t* typeName, int32_t objectId,
                                           const char16_t* methodName, int32_t numParams,
                                           QLAssembly** paramTypeAssemblies, const char16_t** paramTypeNames,
                                           int32_t* paramFlagArray, int32_t* paramDataArray,
                                           LStr*** errStrOut);
typedef int32_t(QL_STDCALL* dRegisterEvent)(int32_t bReg, QLAssembly* qlAssembly, const char16_t* typeName,
                                            int32_t objectId, uint32_t eType, uint32_t eFlags,
                                            const char16_t* szEventName, void* viCBRef, void* cookie,
                                            void* userParam, LStr*** errStrOut);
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

typedef struct QLServer QLServer; /* a CrossDomainServer; lives as long as its domain */

/* Names the host run-time module (a dlopen handle), or NULL to fall back to the module search. */
void SetQLRTModule(void* module) QL_NOEXCEPT;

/* Starts the .NET runtime once per process: 0, or a host error code. */
int32_t DllEnsureInit(void) QL_NOEXCEPT;

/* Closes the library: later entry calls answer 1172. The runtime cannot start again in this process. */
int32_t DllForceTerm(void) QL_NOEXCEPT;

/* Makes an application domain (null friendly name: the default domain, and the file is not used) with an
 * optional configuration file, and a CrossDomainServer inside it; null on failure. A domain made with a
 * configuration file has that file's directory as its application base, so the assemblies of the types the
 * file names (client-activated and well-known remoting types, applied by QLInitializeServer) are found when
 * they sit beside it. Without a file the new domain shares the current domain's configuration file and
 * application base. */
QLServer* QLCreateServer(const char16_t* friendlyName, const char16_t* configurationFile) QL_NOEXCEPT;

/* The server's Initialize for a native caller: 0, or the error's code, with its text written to *errStrOut
 * (when errStrOut is not null) exactly as the entry points write error texts. */
int32_t QLInitializeServer(QLServer* server, int32_t appDomain, QLAppDomainSetup* setup,
                           LStr*** errStrOut) QL_NOEXCEPT;

/* Frees a BSTR that the library handed out (DNLookupAssemblyName); null is ignored. */
void QLFreeBSTR(char16_t* bstr) QL_NOEXCEPT;

/* Length in UTF-16 units stored in front of a BSTR; 0 for null. */
uint32_t QLSysStringLen(const char16_t* bstr) QL_NOEXCEPT;

/* ---- Notes for host authors ---------------------------------------------------------------------------
 * What the library keeps, by design, for the life of a domain or the process:
 * - every event registration keeps its generated sink type (about 3.3 KB) for the domain's life, also after
 *   it is unregistered;
 * - every distinct assembly name that was asked for and failed to load keeps its entry in the domain's
 *   assembly path registry (about 215 bytes);
 * - a .NET finalizer that throws ends the process, as it does without this library. */

#if defined(__cplusplus)
}
#endif

#endif
