#pragma once
// A type name as the runtime writes it ("System.Collections.Generic.List`1[[System.Int32, mscorlib, ...]]")
// written as C# writes it ("System.Collections.Generic.List<System.Int32>", or "List<Int32>" without
// namespaces): generic arguments in angle brackets with their assemblies left out, nested types joined
// with ".", array, pointer and by-reference suffixes kept.
#include <string>

namespace qlnet {

enum class Namespaces { Kept, Dropped };

// A name that does not parse as a runtime type name comes back unchanged.
std::string csharpTypeName(const std::string& runtimeName, Namespaces namespaces = Namespaces::Kept);

} // namespace qlnet
