#include "TypeArguments.h"

#include "MemberLookup.h"

#include "platform/Managed.h"
#include "reflect/Reflection.h"

namespace ql {
namespace {

using mono::Method;

const Method kAssemblyLoadByName{"mscorlib", "System.Reflection", "Assembly", "Load(string)"};
const Method kTypeContainsGenericParameters{"mscorlib", "System", "Type", "get_ContainsGenericParameters()"};

MonoObject* corlibAssembly() {
    return reflect::kTypeAssembly.call(mono::typeObject(mono_get_object_class()));
}

// "Type, Assembly" split at the first comma outside the type's own brackets.
std::pair<std::u16string_view, std::u16string_view> qualifiedParts(std::u16string_view text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'[') ++depth;
        if (text[i] == u']') --depth;
        if (text[i] == u',' && depth == 0) return {text.substr(0, i), text.substr(i + 1)};
    }
    return {text, {}};
}

// A name that cannot be read as a type name at all is simply one that does not resolve. Type.GetType is
// not used for a qualified name: called from outside managed code it has no calling assembly, and says so
// on standard output; the assembly is loaded by its name instead (the resolver still answers).
MonoObject* resolved(const GenericMethodName::Argument& argument, MonoObject* memberType) {
    MonoString* text = mono::str(argument.text);
    try {
        if (argument.qualified) {
            const auto [type, assembly] = qualifiedParts(argument.text);
            MonoObject* loaded = kAssemblyLoadByName.call(nullptr, mono::str(assembly));
            return reflect::kAssemblyGetType.call(loaded, mono::str(type));
        }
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
