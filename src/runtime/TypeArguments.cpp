/*
 * Turns the written type arguments of a generic method name into a System.Type[], and finds the
 * first argument that is still open. resolve takes the names in order and stops at the first one
 * without a type, so its caller gets a complete array or the index of the failure. No state is
 * kept between calls.
 */
#include "TypeArguments.h"

#include "MemberLookup.h"

#include "platform/Managed.h"
#include "reflect/Reflection.h"

namespace ql {
namespace {

using mono::Method;

const Method kTypeGetTypeByName{"mscorlib", "System", "Type", "GetType(string)"};
const Method kTypeContainsGenericParameters{"mscorlib", "System", "Type", "get_ContainsGenericParameters()"};

MonoObject* corlibAssembly() {
    return reflect::kTypeAssembly.call(mono::typeObject(mono_get_object_class()));
}

// A name that cannot be read as a type name at all is simply one that does not resolve.
MonoObject* resolved(const GenericMethodName::Argument& argument, MonoObject* memberType) {
    MonoString* text = mono::str(argument.text);
    try {
        if (argument.qualified) return kTypeGetTypeByName.call(nullptr, text);
        // Assembly.GetType(string) answers null for a name it does not find, and only then is the
        // core library asked. A name present in both comes from the member's own assembly.
        if (MonoObject* own = reflect::kAssemblyGetType.call(reflect::kTypeAssembly.call(memberType), text))
            return own;
        return reflect::kAssemblyGetType.call(corlibAssembly(), text);
    } catch (const mono::ManagedException&) {
        return nullptr;
    }
}

} // namespace

MonoArray* TypeArguments::resolve(MonoObject* memberType, const GenericMethodName& name,
                                  std::size_t& unresolved) {
    const auto& arguments = name.arguments();
    MonoArray* types = MemberLookup::newTypeArray(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        MonoObject* type = resolved(arguments[i], memberType);
        if (!type) {
            // Written on this path only, so the index means nothing after a non-null result.
            unresolved = i;
            return nullptr;
        }
        mono_array_setref(types, i, type);
    }
    return types;
}

std::optional<std::size_t> TypeArguments::firstOpen(MonoArray* types) {
    for (std::size_t i = 0; i < reflect::length(types); ++i)
        if (reflect::flag(kTypeContainsGenericParameters, reflect::at(types, i))) return i;
    return std::nullopt;
}

} // namespace ql
