/*
 * Holds one descriptor for each managed member the browsing code calls, and small helpers that
 * call one and turn its result into a C++ value. A descriptor names assembly, namespace, class and
 * signature; a helper passes it the receiver, then unboxes, casts or copies what comes back. The
 * casts are unchecked, so the helper chosen must match the member's return type. Comparison and
 * trimming go through System.String itself, so their answers agree with those managed code would
 * get.
 */
#include "Reflection.h"

#include <mono/metadata/exception.h>

namespace ql::reflect {

// Fixes the class to System.Type and supplies the semicolon, so the uses below have none. A const
// at namespace scope would normally be private to its source file; the extern declarations in the
// header are what let other files link to these.
#define QL_TYPE(name, sig) const Method name{"mscorlib", "System", "Type", sig};
QL_TYPE(kTypeFullName, "get_FullName()")
const Method kTypeName{"mscorlib", "System.Reflection", "MemberInfo", "get_Name()"};
// The macro serves from here on again; the name getter above is looked up on MemberInfo, which the
// macro's fixed class cannot express.
QL_TYPE(kTypeNamespace, "get_Namespace()")
QL_TYPE(kTypeAssemblyQualifiedName, "get_AssemblyQualifiedName()")
QL_TYPE(kTypeAssembly, "get_Assembly()")
QL_TYPE(kTypeIsInterface, "get_IsInterface()")
QL_TYPE(kTypeIsValueType, "get_IsValueType()")
QL_TYPE(kTypeIsAbstract, "get_IsAbstract()")
QL_TYPE(kTypeIsEnum, "get_IsEnum()")
QL_TYPE(kTypeIsArray, "get_IsArray()")
QL_TYPE(kTypeIsPrimitive, "get_IsPrimitive()")
QL_TYPE(kTypeIsByRef, "get_IsByRef()")
QL_TYPE(kTypeHasElementType, "get_HasElementType()")
QL_TYPE(kTypeGetElementType, "GetElementType()")
QL_TYPE(kTypeGetArrayRank, "GetArrayRank()")
QL_TYPE(kTypeBaseType, "get_BaseType()")
QL_TYPE(kTypeGetInterfaces, "GetInterfaces()")
QL_TYPE(kTypeGetConstructors, "GetConstructors()")
QL_TYPE(kTypeGetConstructor, "GetConstructor(System.Type[])")
QL_TYPE(kTypeIsSubclassOf, "IsSubclassOf(System.Type)")
QL_TYPE(kTypeMemberType, "get_MemberType()")
QL_TYPE(kTypeDeclaringType, "get_DeclaringType()")
QL_TYPE(kTypeGetMethods, "GetMethods()")
QL_TYPE(kTypeGetProperties, "GetProperties()")
QL_TYPE(kTypeGetFields, "GetFields()")
QL_TYPE(kTypeGetEvents, "GetEvents()")
QL_TYPE(kTypeGetMethod, "GetMethod(string)")
QL_TYPE(kTypeIsAssignableFrom, "IsAssignableFrom(System.Type)")
QL_TYPE(kTypeGetProperty, "GetProperty(string,System.Reflection.BindingFlags)")
#undef QL_TYPE

#define QL_REFL(name, cls, sig) const Method name{"mscorlib", "System.Reflection", cls, sig};
QL_REFL(kAssemblyFullName, "Assembly", "get_FullName()")
QL_REFL(kAssemblyGlobalAssemblyCache, "Assembly", "get_GlobalAssemblyCache()")
QL_REFL(kAssemblyCodeBase, "Assembly", "get_CodeBase()")
QL_REFL(kAssemblyIsDynamic, "Assembly", "get_IsDynamic()")
QL_REFL(kAssemblyGetName, "Assembly", "GetName()")
QL_REFL(kAssemblyImageRuntimeVersion, "Assembly", "get_ImageRuntimeVersion()")
QL_REFL(kAssemblyGetExportedTypes, "Assembly", "GetExportedTypes()")
QL_REFL(kAssemblyGetReferencedAssemblies, "Assembly", "GetReferencedAssemblies()")
QL_REFL(kAssemblyNameFullName, "AssemblyName", "get_FullName()")
QL_REFL(kAssemblyNameName, "AssemblyName", "get_Name()")
QL_REFL(kMemberName, "MemberInfo", "get_Name()")
QL_REFL(kMethodIsPublic, "MethodBase", "get_IsPublic()")
QL_REFL(kMethodIsConstructor, "MethodBase", "get_IsConstructor()")
QL_REFL(kMethodIsSpecialName, "MethodBase", "get_IsSpecialName()")
QL_REFL(kMethodIsStatic, "MethodBase", "get_IsStatic()")
QL_REFL(kMethodGetParameters, "MethodBase", "GetParameters()")
QL_REFL(kMethodHandle, "MethodBase", "get_MethodHandle()")
QL_REFL(kMethodReturnType, "MethodInfo", "get_ReturnType()")
QL_REFL(kPropertyGetIndexParameters, "PropertyInfo", "GetIndexParameters()")
QL_REFL(kPropertyGetGetMethod, "PropertyInfo", "GetGetMethod()")
QL_REFL(kPropertyGetSetMethod, "PropertyInfo", "GetSetMethod()")
QL_REFL(kPropertyCanRead, "PropertyInfo", "get_CanRead()")
QL_REFL(kPropertyCanWrite, "PropertyInfo", "get_CanWrite()")
QL_REFL(kPropertyGetAccessors, "PropertyInfo", "GetAccessors()")
QL_REFL(kPropertyType, "PropertyInfo", "get_PropertyType()")
QL_REFL(kFieldIsPublic, "FieldInfo", "get_IsPublic()")
QL_REFL(kFieldIsInitOnly, "FieldInfo", "get_IsInitOnly()")
QL_REFL(kFieldIsLiteral, "FieldInfo", "get_IsLiteral()")
QL_REFL(kFieldIsStatic, "FieldInfo", "get_IsStatic()")
QL_REFL(kFieldType, "FieldInfo", "get_FieldType()")
QL_REFL(kEventHandlerType, "EventInfo", "get_EventHandlerType()")
const Method kAppDomainCurrentDomain{"mscorlib", "System", "AppDomain", "get_CurrentDomain()"};
// Yields the AppDomainSetup object that the next descriptor is called on, so reading the
// configuration path takes three calls: current domain, its setup, then the file.
const Method kAppDomainSetupInformation{"mscorlib", "System", "AppDomain", "get_SetupInformation()"};
const Method kAppDomainSetupConfigurationFile{"mscorlib", "System", "AppDomainSetup",
                                              "get_ConfigurationFile()"};
const Method kStringTrim{"mscorlib", "System", "String", "Trim()"};
// The one-argument overload answers null for a type the assembly does not hold, so callers must
// test the result.
const Method kAssemblyGetType{"mscorlib", "System.Reflection", "Assembly", "GetType(string)"};
// Static, so it is called with a null receiver. The pointer it returns carries a reference that
// the caller has to release.
const Method kMarshalGetIUnknownForObject{"mscorlib", "System.Runtime.InteropServices", "Marshal",
                                          "GetIUnknownForObject(object)"};
const Method kCreateDelegate{"mscorlib", "System", "Delegate",
                             "CreateDelegate(System.Type,System.Reflection.MethodInfo)"};
QL_REFL(kParamName, "ParameterInfo", "get_Name()")
QL_REFL(kParamPosition, "ParameterInfo", "get_Position()")
QL_REFL(kParamType, "ParameterInfo", "get_ParameterType()")
QL_REFL(kParamIsOut, "ParameterInfo", "get_IsOut()")
QL_REFL(kParamIsIn, "ParameterInfo", "get_IsIn()")
QL_REFL(kParamIsLcid, "ParameterInfo", "get_IsLcid()")
QL_REFL(kParamIsOptional, "ParameterInfo", "get_IsOptional()")
#undef QL_REFL

bool flag(const Method& member, MonoObject* self) {
    // The result arrives boxed as the runtime's one-byte Boolean, hence the comparison with zero.
    return mono::unbox<MonoBoolean>(member.call(self)) != 0;
}

bool flag(const Method& member, MonoObject* self, MonoObject* argument) {
    return mono::unbox<MonoBoolean>(member.call(self, argument)) != 0;
}

// A null string passes through as null; the pointer is still a managed object, unlike the copy
// that text() makes.
MonoString* string(const Method& member, MonoObject* self) {
    return reinterpret_cast<MonoString*>(member.call(self));
}

std::optional<std::u16string> text(const Method& member, MonoObject* self) {
    return mono::toOptU16(string(member, self));
}

// A null result is passed on, which length() counts as zero elements.
MonoArray* array(const Method& member, MonoObject* self) {
    return reinterpret_cast<MonoArray*>(member.call(self));
}

MonoObject* frameworkType(const char* assembly, const char* ns, const char* name) {
    return mono::typeObject(mono::frameworkClass(assembly, ns, name));
}

// Only the sign of the result has meaning. `a` is the receiver and must not be null; a null `b`
// sorts before any string.
int compareCulture(MonoString* a, MonoString* b) {
    static const Method kCompareTo{"mscorlib", "System", "String", "CompareTo(string)"};
    return mono::unbox<std::int32_t>(kCompareTo.call(a, b));
}

// Makes a managed copy, trims it and copies the result back: u" System.Data " gives
// u"System.Data".
std::u16string trimmed(std::u16string_view text) {
    return mono::toU16(reinterpret_cast<MonoString*>(kStringTrim.call(mono::str(text))));
}

// The third argument is ignoreCase, passed as the runtime's Boolean type. Culture rules apply, so
// "file" and "FILE" may differ under a Turkish culture.
bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    static const Method kCompare{"mscorlib", "System", "String", "Compare(string,string,bool)"};
    return mono::unbox<std::int32_t>(kCompare.call(nullptr, mono::str(a), mono::str(b), MonoBoolean{1})) == 0;
}

// An absent text equals another absent one, but not an empty one. The explicit views below choose
// the other overload; a bare u16string would convert equally well to either and be ambiguous.
bool equalsIgnoringCase(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b) {
    if (!a || !b) return !a && !b;
    return equalsIgnoringCase(std::u16string_view(*a), std::u16string_view(*b));
}

bool conversionCreatesCopy(MonoObject* type) {
    if (!type) mono::raise(mono_get_exception_argument_null("type"));
    // The class lookups happen on the first call and are kept for the process.
    static MonoClass* const decimalClass = mono::frameworkClass("mscorlib", "System", "Decimal");
    static MonoClass* const dateTimeClass = mono::frameworkClass("mscorlib", "System", "DateTime");
    // Identity is enough here, because the runtime hands out one Type object per type within a
    // domain.
    const auto is = [type](MonoClass* klass) { return type == mono::typeObject(klass); };
    // IsPrimitive is false for Decimal, DateTime and String, so they are tested by name. Int32
    // passes at the first test, while a class such as System.IO.Stream fails all six and gives
    // false.
    return flag(kTypeIsPrimitive, type) || is(decimalClass) || is(dateTimeClass) ||
           is(mono_get_string_class()) || flag(kTypeIsArray, type) || flag(kTypeIsEnum, type);
}

} // namespace ql::reflect
