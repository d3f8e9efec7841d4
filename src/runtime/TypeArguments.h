#pragma once
// The type arguments of a generic method name, resolved as the runtime resolves type names: an
// assembly-qualified name through the domain's assembly loading (the resolver included), a plain full name
// in the assembly of the member's class, then in the core library.
#include "GenericMethodName.h"

#include <cstddef>
#include <optional>

#include <mono/metadata/object.h>

namespace ql {

class TypeArguments {
  public:
    // A System.Type[] of the arguments of `name`, for a member of `memberType`; when one does not resolve,
    // nullptr with `unresolved` its index.
    static MonoArray* resolve(MonoObject* memberType, const GenericMethodName& name, std::size_t& unresolved);
    // The index of the first argument that still has open generic parameters, or nullopt.
    static std::optional<std::size_t> firstOpen(MonoArray* types);
};

} // namespace ql
