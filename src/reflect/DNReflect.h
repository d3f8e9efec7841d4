#pragma once
// The browsing service: the assembly catalogue, the namespaces and classes of an assembly, a class with
// its bases, and its members, each built as the native records the host receives. Builders that fail
// release what they built and raise again; counts grow only after an entry is complete, so a list left
// by a failure can always be given to its free operation. Free operations accept null at every level.
//
// Types, assemblies and members are the runtime's objects (System.Type, System.Reflection.Assembly, ...).
#include "quorlan110.h"

#include "platform/GcHandle.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mono/metadata/object.h>

namespace ql {

class DNReflect {
  public:
    // ---- Assembly catalog ----
    static QLAssemblyList* ListGACAssemblies();
    static QLAssemblyInfoForDisplayList* ListAllLoadedAssemblies();
    static QLAssemblyList* GetReferencedAssemblies(MonoObject* assembly);
    // From a loaded assembly: its full name and file path.
    static void GetAssembly(MonoObject* assembly, QLAssembly* pAssembly);
    // From an AssemblyName: its full name and no path.
    static void GetAssemblyFromName(MonoObject* assemblyName, QLAssembly* pAssembly);
    static void GetAssemblyInfoForDisplay(MonoObject* assembly, QLAssemblyInfoForDisplay* pAssembly);
    static void FreeAssembly(QLAssembly* pAssembly) noexcept;
    static void FreeAssemblyList(QLAssemblyList** ppAssemblyList) noexcept;
    static void FreeAssemblyInfoForDisplay(QLAssemblyInfoForDisplay* pAssemblyInfo) noexcept;
    static void FreeAssemblyInfoForDisplayList(QLAssemblyInfoForDisplayList** ppAssemblyList) noexcept;

    // ---- Namespaces and classes ----
    // Class flags of one type (QL_CLASS_...).
    static std::int32_t ClassFlags(MonoObject* type);
    // Fills numNamespaces and namespaces; on failure both are released and left 0 and null.
    static void ListNameSpaces(MonoObject* assembly, std::int32_t flags, QLAssemblyInfo* pAsmInfo);
    static void FreeNamespaceArray(QLNamespaceInfo** ppNameSpaceArray, std::int32_t numElems) noexcept;
    // The records of the first numElems entries, without the array.
    static void FreeNamespaceArrayEntries(QLNamespaceInfo** entries, std::int32_t numElems) noexcept;
    static void GetClassInfoForType(MonoObject* type, QLClassInfo* pClassInfo);
    static void FreeClassInfo(QLClassInfo* pClassInfo) noexcept;
    // Depth-first, pre-order: each base type, then the interfaces not yet collected.
    static void GetBaseClasses(MonoObject* myType, std::vector<mono::GcHandle>& collection);
    // Prefixes the enclosing types' names, outermost first, each followed by "+".
    static void GetNestedType(MonoObject* declaringType, std::u16string& nestedTypeName);
    static bool IsGenericType(MonoObject* type);
    static bool IsGenericMethod(MonoObject* method);

    // ---- Members ----
    static void ListMethodsInClass(MonoObject* type, QLMethList** ppMethList, bool bLoadMeths);
    static void GetMethodsOrConstrsInClass(MonoObject* type, QLMethList* pMethList, bool bLoadMeths);
    // Appends one entry, or nothing when a type involved is a generic definition. paramArray may be null.
    static void AddMethod(QLMethList* pMethList, MonoString* methodName, MonoObject* retType,
                          MonoArray* paramArray, std::int32_t flags);
    static QLParamInfo* GetParameterInfo(MonoObject* parameterInfo);
    static void FreeMethodList(QLMethList* pMethodList) noexcept;
    static void ListPropsInClass(MonoObject* type, QLPropList** ppPropList);
    static void GetPropertiesInClass(MonoObject* type, QLPropList* pPropList);
    static void FreePropertyList(QLPropList* pPropertyList) noexcept;
    static void ListEventsInClass(MonoObject* type, QLEventList** ppEventList);
    static void GetEventsInClass(MonoObject* type, QLEventList* pEventList);
    static void FreeEventList(QLEventList* pEventList) noexcept;

    // ---- Type descriptions ----
    static void FreeTypeInfo(QLTypeInfo* pTypeInfo) noexcept;
};

} // namespace ql
