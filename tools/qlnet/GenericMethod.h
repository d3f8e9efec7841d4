#pragma once
// Methods as a call names them: by the listing's name, or, for a generic method, by its name with type
// arguments in the syntax .NET writes those of a generic type ("ToList[System.Int32]",
// "DeserializeObject[[System.Collections.Generic.Dictionary`2[[System.String, mscorlib],[System.Int32,
// mscorlib]], mscorlib]]"). The listing leaves generic definitions out, so their overloads are read through
// reflection over the entry points and closed with the type arguments; the name goes to the library as
// written.
#include "MemberCatalog.h"

#include <optional>
#include <string>
#include <vector>

namespace qlnet {

struct GenericMethodName {
    std::string base;                       // "ToList"
    std::vector<std::string> typeArguments; // as written, each a full name or an assembly-qualified one

    // None for a name without brackets; throws std::runtime_error for brackets that are unbalanced, empty or
    // followed by more text.
    static std::optional<GenericMethodName> parse(const std::string& written);
};

// The overloads of `method` (static or instance ones) that a call chooses from: the listing's of that name,
// or the generic definitions of the base name with as many type parameters as the name has type
// arguments, their parameter and return types those of the closed method, each named as written. Throws
// when a type argument does not resolve, or when no definition takes those type arguments.
std::vector<Overload> methodOverloads(const QLAppDomainSetup& table, ClassName& cls,
                                      const std::string& method, bool isStatic);

} // namespace qlnet
