#pragma once
// The System.Reflection members the browsing services call, looked up once for the process, and the small
// helpers that read their results.
#include "platform/Managed.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <mono/metadata/object.h>

namespace ql::reflect {

using mono::Method;

// System.Type
extern const Method kTypeFullName, kTypeName, kTypeNamespace, kTypeAssemblyQualifiedName, kTypeAssembly;
extern const Method kTypeIsInterface, kTypeIsValueType, kTypeIsAbstract, kTypeIsEnum, kTypeIsArray,
    kTypeIsByRef, kTypeIsPrimitive;
extern const Method kTypeHasElementType, kTypeGetElementType, kTypeGetArrayRank, kTypeBaseType;
extern const Method kTypeGetInterfaces, kTypeGetConstructors, kTypeGetConstructor, kTypeIsSubclassOf;
extern const Method kTypeMemberType, kTypeDeclaringType, kTypeGetMethods, kTypeGetProperties, kTypeGetFields;
extern const Method kTypeGetEvents, kTypeGetMethod, kTypeIsAssignableFrom, kTypeGetProperty;
// System.Reflection.Assembly / AssemblyName
extern const Method kAssemblyFullName, kAssemblyGlobalAssemblyCache, kAssemblyCodeBase, kAssemblyGetName;
extern const Method kAssemblyIsDynamic;
extern const Method kAssemblyImageRuntimeVersion, kAssemblyGetExportedTypes, kAssemblyGetReferencedAssemblies;
extern const Method kAssemblyNameFullName, kAssemblyNameName;
// Members
extern const Method kMemberName, kMethodIsPublic, kMethodIsConstructor, kMethodIsSpecialName, kMethodIsStatic;
extern const Method kMethodGetParameters, kMethodReturnType, kMethodHandle;
extern const Method kPropertyGetIndexParameters, kPropertyGetGetMethod, kPropertyGetSetMethod,
    kPropertyCanRead;
extern const Method kPropertyCanWrite, kPropertyGetAccessors, kPropertyType;
extern const Method kFieldIsPublic, kFieldIsInitOnly, kFieldIsLiteral, kFieldIsStatic, kFieldType;
extern const Method kEventHandlerType;
// System.AppDomain, System.String, Marshal
extern const Method kAppDomainCurrentDomain, kAppDomainSetupInformation, kAppDomainSetupConfigurationFile;
extern const Method kStringTrim, kAssemblyGetType, kMarshalGetIUnknownForObject;
// Delegate.CreateDelegate(Type, MethodInfo): a delegate to a static method.
extern const Method kCreateDelegate;
extern const Method kParamName, kParamPosition, kParamType, kParamIsOut, kParamIsIn, kParamIsLcid;
extern const Method kParamIsOptional;

// A Boolean property or method result.
bool flag(const Method& member, MonoObject* self);
bool flag(const Method& member, MonoObject* self, MonoObject* argument);
// A string result, copied; nullopt for null.
std::optional<std::u16string> text(const Method& member, MonoObject* self);
MonoString* string(const Method& member, MonoObject* self);
MonoArray* array(const Method& member, MonoObject* self);

inline std::size_t length(MonoArray* items) {
    return items ? mono_array_length(items) : 0;
}
inline MonoObject* at(MonoArray* items, std::size_t i) {
    return mono_array_get(items, MonoObject*, i);
}

// The System.Type object of a framework class.
MonoObject* frameworkType(const char* assembly, const char* ns, const char* name);
// True when converting host data to `type` (a System.Type) yields an independent copy: primitives,
// Decimal, DateTime, String, arrays and enumerations. Raises ArgumentNullException "type" for null.
bool conversionCreatesCopy(MonoObject* type);
// String.Trim: the runtime's own trimming, as a load by name applies it.
std::u16string trimmed(std::u16string_view text);
// String.Compare(a, b, true): equal under the current culture, ignoring case; two absent texts are equal.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b);
bool equalsIgnoringCase(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b);
// String.CompareTo: the current culture's comparison.
int compareCulture(MonoString* a, MonoString* b);

} // namespace ql::reflect
