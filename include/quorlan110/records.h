/* Records of the browsing and object services, included by quorlan110.h.
 *
 * Every record, array and list here comes zero-filled from the library's heap and goes back through its
 * DNFree... entry point; every text inside is a UTF-16 copy in COM task memory. The host reads them and
 * never frees or reallocates a part itself. Four top-level records are the host's own, passed for the
 * library to fill: QLAssemblyInfo (DNListClassesInAssembly), QLClassInfo (DNGetClassInfo), QLTypeInfo
 * (DNGetTypeInfoForObject) and the QLAssembly of DNDiscoverAssembly; their free entries release what the
 * library put into them and leave the record. The event records at the end are made for one callback and
 * freed by the library when it returns. */
#ifndef QUORLAN110_RECORDS_H
#define QUORLAN110_RECORDS_H

/* ---- Namespaces and classes ---------------------------------------------------------------------- */

/* Class flags of QLNamespaceInfo.classFlags. */
#define QL_CLASS_CREATABLE 1 /* a value type, or a concrete class with a public instance constructor */
#define QL_CLASS_INTERFACE 2
#define QL_CLASS_CONTROL 4      /* derives from System.Windows.Forms.Control */
#define QL_CLASS_DEFAULT_CTOR 8 /* public parameterless constructor; always set for value types */

/* One namespace of an assembly; entry j of classFlags and classNames describes the same class. */
struct QLNamespaceInfo {
    char16_t* namespaceName; /* "NULL" for types without a namespace */
    int32_t numClasses;
    int32_t* classFlags;
    char16_t** classNames; /* simple names; nested types as "Outer+Inner" */
};
QL_CHECK_LAYOUT(QLNamespaceInfo, 16);
QL_CHECK_OFFSET(QLNamespaceInfo, numClasses, 4);
QL_CHECK_OFFSET(QLNamespaceInfo, classFlags, 8);
QL_CHECK_OFFSET(QLNamespaceInfo, classNames, 12);

/* One class with its base chain and interfaces. The top-level record is the host's; the base and interface
 * records and the interface array are the library's. */
struct QLClassInfo {
    int32_t flags;       /* QL_CLASS_INTERFACE for an interface, else 0 */
    char16_t* typeName;  /* full name */
    QLAssembly assembly; /* declaring assembly: full name, file path or null */
    QLClassInfo* baseClass;
    int32_t numInterfaces;
    QLClassInfo** interfaces;
};
QL_CHECK_LAYOUT(QLClassInfo, 28);
QL_CHECK_OFFSET(QLClassInfo, typeName, 4);
QL_CHECK_OFFSET(QLClassInfo, assembly, 8);
QL_CHECK_OFFSET(QLClassInfo, baseClass, 16);
QL_CHECK_OFFSET(QLClassInfo, numInterfaces, 20);
QL_CHECK_OFFSET(QLClassInfo, interfaces, 24);

/* ---- Type descriptions --------------------------------------------------------------------------- */

/* Type flags of QLTypeInfo.flags. */
#define QL_TYPE_ENUM 1
#define QL_TYPE_ENUM_ARRAY 2
#define QL_TYPE_INTERFACE 4
#define QL_TYPE_INTERFACE_ARRAY 8
#define QL_TYPE_BYREF 16 /* asked for a by-reference type; the record describes the referenced type */
#define QL_TYPE_GAC 32

typedef struct QLEnumInfo {
    char16_t* underlyingTypeName;
    int32_t numItems;
    char16_t** itemNames;
    int64_t* itemValues; /* entry i is the value of itemNames[i] */
} QLEnumInfo;
QL_CHECK_LAYOUT(QLEnumInfo, 16);
QL_CHECK_OFFSET(QLEnumInfo, numItems, 4);
QL_CHECK_OFFSET(QLEnumInfo, itemNames, 8);
QL_CHECK_OFFSET(QLEnumInfo, itemValues, 12);

struct QLTypeInfo {
    char16_t* typeName; /* null for a type without a full name (a generic parameter) */
    char16_t* assemblyName;
    char16_t* assemblyPath; /* the empty text when there is none; never null once filled */
    char16_t* assemblyQualifiedName;
    char16_t* elementTypeName; /* arrays, pointers; else null */
    char16_t* elementAssemblyName;
    int32_t flags;
    int32_t arrayRank;    /* 0 unless an array */
    QLEnumInfo* enumInfo; /* of the type, or of the element type of an array of an enumeration */
};
QL_CHECK_LAYOUT(QLTypeInfo, 36);
QL_CHECK_OFFSET(QLTypeInfo, assemblyName, 4);
QL_CHECK_OFFSET(QLTypeInfo, assemblyPath, 8);
QL_CHECK_OFFSET(QLTypeInfo, assemblyQualifiedName, 12);
QL_CHECK_OFFSET(QLTypeInfo, elementTypeName, 16);
QL_CHECK_OFFSET(QLTypeInfo, elementAssemblyName, 20);
QL_CHECK_OFFSET(QLTypeInfo, flags, 24);
QL_CHECK_OFFSET(QLTypeInfo, arrayRank, 28);
QL_CHECK_OFFSET(QLTypeInfo, enumInfo, 32);

/* ---- Members ------------------------------------------------------------------------------------- */

/* Parameter flags of QLParamInfo.flags. A call (DNInvokeMethod, DNCreateInstanceInDomain) takes a
 * parameter's flags as its flag entry; only QL_PARAM_OUT is read there: it marks an out or ref parameter,
 * whose id comes back replaced. */
#define QL_PARAM_IN 1
#define QL_PARAM_OUT 2
#define QL_PARAM_LCID 4
#define QL_PARAM_OPTIONAL 16
#define QL_PARAM_COPIED 32 /* input-only reference type whose conversion copies: an array by value */

typedef struct QLParamInfo {
    int32_t flags;
    QLTypeInfo typeInfo;
    char16_t* paramName; /* "p<position>" when unnamed; the member's own name for a return record */
} QLParamInfo;
QL_CHECK_LAYOUT(QLParamInfo, 44);
QL_CHECK_OFFSET(QLParamInfo, typeInfo, 4);
QL_CHECK_OFFSET(QLParamInfo, paramName, 40);

#define QL_MEMBER_STATIC 8

/* One method or constructor. params[0] is the return record (flags QL_PARAM_OUT; its type System.Void for
 * none, the class itself for a constructor), then the parameters in order: the call arrays of DNInvokeMethod
 * follow the same order, entry 0 being the return slot. */
typedef struct QLMethodInfo {
    int32_t flags;     /* QL_MEMBER_STATIC for a static method, else 0 */
    int32_t numParams; /* the return record included */
    int32_t numOptionalParams;
    char16_t* reserved;   /* null when built */
    char16_t* methodName; /* the type's simple name for a constructor */
    QLParamInfo** params;
} QLMethodInfo;
QL_CHECK_LAYOUT(QLMethodInfo, 24);
QL_CHECK_OFFSET(QLMethodInfo, numOptionalParams, 8);
QL_CHECK_OFFSET(QLMethodInfo, reserved, 12);
QL_CHECK_OFFSET(QLMethodInfo, methodName, 16);
QL_CHECK_OFFSET(QLMethodInfo, params, 20);

/* The array has one slot per candidate; the first numMethods are used. */
struct QLMethList {
    int32_t numMethods;
    QLMethodInfo** methods;
};
QL_CHECK_LAYOUT(QLMethList, 8);
QL_CHECK_OFFSET(QLMethList, methods, 4);

/* Property flags of QLPropInfo.flags. A field (QL_PROP_FIELD) is read and written with DNGetSetField, a
 * property with DNInvokeProperty; QL_PROP_STATIC selects QL_INVOKE_STATIC. */
#define QL_PROP_READ 1
#define QL_PROP_WRITE 2
#define QL_PROP_FIELD 4
#define QL_PROP_STATIC 8

typedef struct QLPropInfo {
    int32_t flags;
    char16_t* propName;
    QLTypeInfo typeInfo;
} QLPropInfo;
QL_CHECK_LAYOUT(QLPropInfo, 44);
QL_CHECK_OFFSET(QLPropInfo, propName, 4);
QL_CHECK_OFFSET(QLPropInfo, typeInfo, 8);

struct QLPropList {
    int32_t numProps;
    QLPropInfo** props;
};
QL_CHECK_LAYOUT(QLPropList, 8);
QL_CHECK_OFFSET(QLPropList, props, 4);

/* One event: params[0] is the handler's return record, named "return value", then the parameters of its
 * Invoke method. */
typedef struct QLEventInfo {
    int32_t flags; /* always 0 */
    int32_t numParams;
    int32_t numOptionalParams;
    char16_t* reserved;
    char16_t* eventName;
    QLParamInfo** params;
} QLEventInfo;
QL_CHECK_LAYOUT(QLEventInfo, 24);
QL_CHECK_OFFSET(QLEventInfo, eventName, 16);
QL_CHECK_OFFSET(QLEventInfo, params, 20);

/* A skipped event keeps its empty slot at the end of the array; numEvents counts listed events only. */
struct QLEventList {
    int32_t numEvents;
    QLEventInfo** events;
};
QL_CHECK_LAYOUT(QLEventList, 8);
QL_CHECK_OFFSET(QLEventList, events, 4);

/* ---- Event callbacks --------------------------------------------------------------------------- */

/* Kind of every event callback record. */
#define QL_EVENT_KIND 2
/* Bit of the registration flags (DNRegisterEvent's eFlags) asking for the host's answer to be read back. */
#define QL_EVENT_REPLY_FLAG 0x80000000u

/* One slot of an event callback: the return value or an argument. The library makes it and frees it after
 * the host call; during the call the host may answer by replacing the data and the descriptor (releasing
 * the old descriptor's reference and leaving one reference on the new one) or by setting the descriptor to
 * null, which makes the library skip the slot. Answers are read only for a registration with
 * QL_EVENT_REPLY_FLAG whose EventCallbackVICall returned 0, and only from a slot left with the descriptor of
 * a concrete host type (data still described by the variant descriptor reads as no answer); the library then
 * releases every slot's host data. Without the flag the host data in the slots is the host's to release.
 * A .NET object among the arguments travels inside the variant as a .NET refnum cookie, released when the
 * callback ends. */
typedef struct QLEParamInfo {
    void* data;                        /* an 8-byte data area holding host data typeDescriptor describes */
    char16_t* typeName;                /* the .NET type name, COM task memory; null when the value is null */
    IqlTypeDescriptor* typeDescriptor; /* the host's variant descriptor when made, with one reference */
} QLEParamInfo;
QL_CHECK_LAYOUT(QLEParamInfo, 12);
QL_CHECK_OFFSET(QLEParamInfo, typeName, 4);
QL_CHECK_OFFSET(QLEParamInfo, typeDescriptor, 8);

/* What EventCallbackVICall receives for one raised event, valid only during that call. When the event's
 * delegate returns a value, params[0] is the return slot and the arguments follow in declaration order.
 * The call runs on the thread that raised the event (a timer, worker or UI thread as often as a host
 * thread), and raises on several threads are delivered at once, each with its own record; the raising
 * thread waits until the host returns. Inside the call the host may call any entry point. */
typedef struct QLEventCbkInfo {
    int32_t appDomain;     /* the number the host gave the domain */
    void* viReference;     /* as registered */
    int32_t kind;          /* QL_EVENT_KIND */
    int32_t eventType;     /* as registered */
    uint32_t timeStamp;    /* the host's MilliSecs when the record was made */
    void* cookie;          /* as registered */
    void* userParameter;   /* as registered */
    int32_t numParams;     /* entries of params */
    QLEParamInfo** params; /* room for one entry more than the event has arguments */
} QLEventCbkInfo;
QL_CHECK_LAYOUT(QLEventCbkInfo, 36);
QL_CHECK_OFFSET(QLEventCbkInfo, viReference, 4);
QL_CHECK_OFFSET(QLEventCbkInfo, kind, 8);
QL_CHECK_OFFSET(QLEventCbkInfo, eventType, 12);
QL_CHECK_OFFSET(QLEventCbkInfo, timeStamp, 16);
QL_CHECK_OFFSET(QLEventCbkInfo, cookie, 20);
QL_CHECK_OFFSET(QLEventCbkInfo, userParameter, 24);
QL_CHECK_OFFSET(QLEventCbkInfo, numParams, 28);
QL_CHECK_OFFSET(QLEventCbkInfo, params, 32);

/* ---- Assembly cache enumeration ------------------------------------------------------------------ */

/* COM-style interfaces of the assembly cache, with the slot order of the platform's cache library. Every
 * method returns a COM result code: negative on failure. */

#define QL_ASM_CACHE_ZAP 1
#define QL_ASM_CACHE_GAC 2
#define QL_ASM_CACHE_DOWNLOAD 4

#define QL_ASM_DISPLAYF_VERSION 0x01
#define QL_ASM_DISPLAYF_CULTURE 0x02
#define QL_ASM_DISPLAYF_PUBLIC_KEY_TOKEN 0x04
#define QL_ASM_DISPLAYF_DISPLAY_NAME 0x07
#define QL_ASM_DISPLAYF_PROCESSORARCHITECTURE 0x20
#define QL_ASM_DISPLAYF_RETARGETABLE 0x80
#define QL_ASM_DISPLAYF_ALL 0xA7

/* The result when a caller's buffer is too small: HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER). */
#define QL_E_INSUFFICIENT_BUFFER ((int32_t)0x8007007A)

/* Property identifiers of SetProperty/GetProperty (the library calls neither). */
typedef enum QLAssemblyNameProperty {
    QL_ASM_NAME_PUBLIC_KEY = 0,
    QL_ASM_NAME_PUBLIC_KEY_TOKEN,
    QL_ASM_NAME_HASH_VALUE,
    QL_ASM_NAME_NAME,
    QL_ASM_NAME_MAJOR_VERSION,
    QL_ASM_NAME_MINOR_VERSION,
    QL_ASM_NAME_BUILD_NUMBER,
    QL_ASM_NAME_REVISION_NUMBER,
    QL_ASM_NAME_CULTURE,
    QL_ASM_NAME_PROCESSOR_ID_ARRAY,
    QL_ASM_NAME_OSINFO_ARRAY,
    QL_ASM_NAME_HASH_ALGID,
    QL_ASM_NAME_ALIAS,
    QL_ASM_NAME_CODEBASE_URL,
    QL_ASM_NAME_CODEBASE_LASTMOD,
    QL_ASM_NAME_NULL_PUBLIC_KEY,
    QL_ASM_NAME_NULL_PUBLIC_KEY_TOKEN,
    QL_ASM_NAME_CUSTOM,
    QL_ASM_NAME_NULL_CUSTOM,
    QL_ASM_NAME_MVID,
    QL_ASM_NAME_MAX_PARAMS
} QLAssemblyNameProperty;

/* CD193BC0-B4BC-11d2-9833-00C04FC31D2E */
static const QLGuid IID_IAssemblyName = {
    0xCD193BC0, 0xB4BC, 0x11D2, {0x98, 0x33, 0x00, 0xC0, 0x4F, 0xC3, 0x1D, 0x2E}};
/* 21b8916c-f28e-11d2-a473-00c04f8ef448 */
static const QLGuid IID_IAssemblyEnum = {
    0x21B8916C, 0xF28E, 0x11D2, {0xA4, 0x73, 0x00, 0xC0, 0x4F, 0x8E, 0xF4, 0x48}};

typedef struct IAssemblyName IAssemblyName;
typedef struct IAssemblyNameVtbl {
    int32_t(QL_STDCALL* QueryInterface)(IAssemblyName* self, const QLGuid* iid, void** out);
    uint32_t(QL_STDCALL* AddRef)(IAssemblyName* self);
    uint32_t(QL_STDCALL* Release)(IAssemblyName* self);
    int32_t(QL_STDCALL* SetProperty)(IAssemblyName* self, int32_t propertyId, void* pvProperty,
                                     int32_t cbProperty);
    int32_t(QL_STDCALL* GetProperty)(IAssemblyName* self, int32_t propertyId, void* pvProperty,
                                     int32_t* pcbProperty);
    int32_t(QL_STDCALL* Finalize)(IAssemblyName* self);
    /* *pccDisplayName: the buffer's size in characters on entry, the characters written (terminator
     * included) or needed on return. */
    int32_t(QL_STDCALL* GetDisplayName)(IAssemblyName* self, char16_t* pDisplayName, int32_t* pccDisplayName,
                                        int32_t displayFlags);
    int32_t(QL_STDCALL* Reserved)(IAssemblyName* self, QLGuid* guid, IUnknown* obj1, IUnknown* obj2,
                                  const char16_t* string1, int64_t llFlags, void* pvReserved,
                                  int32_t cbReserved, void** ppv);
    /* The count comes before the buffer here. */
    int32_t(QL_STDCALL* GetName)(IAssemblyName* self, int32_t* pccBuffer, char16_t* pwzName);
    int32_t(QL_STDCALL* GetVersion)(IAssemblyName* self, int32_t* versionHi, int32_t* versionLow);
    int32_t(QL_STDCALL* IsEqual)(IAssemblyName* self, IAssemblyName* pAsmName, int32_t cmpFlags);
    int32_t(QL_STDCALL* Clone)(IAssemblyName* self, IAssemblyName** ppAsmName);
} IAssemblyNameVtbl;
struct IAssemblyName {
    const IAssemblyNameVtbl* lpVtbl;
};

typedef struct IAssemblyEnum IAssemblyEnum;
typedef struct IAssemblyEnumVtbl {
    int32_t(QL_STDCALL* QueryInterface)(IAssemblyEnum* self, const QLGuid* iid, void** out);
    uint32_t(QL_STDCALL* AddRef)(IAssemblyEnum* self);
    uint32_t(QL_STDCALL* Release)(IAssemblyEnum* self);
    /* 0 with a new name (the caller releases it), or a positive code and no name at the end. */
    int32_t(QL_STDCALL* GetNextAssembly)(IAssemblyEnum* self, void* pvReserved, IAssemblyName** ppName,
                                         int32_t flags);
    int32_t(QL_STDCALL* Reset)(IAssemblyEnum* self);
    int32_t(QL_STDCALL* Clone)(IAssemblyEnum* self, IAssemblyEnum** ppEnum);
} IAssemblyEnumVtbl;
struct IAssemblyEnum {
    const IAssemblyEnumVtbl* lpVtbl;
};

#endif
