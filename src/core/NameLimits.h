#pragma once
// Bounds on the names a host hands in before any of them reaches the runtime. Its type-name parser recurses
// once per bracket and is cubic in a run of suffixes: a few thousand '*' tie a thread up for seconds,
// hundreds of thousands of '[' overflow the native stack, and an array of more than 255 dimensions aborts
// the process. The bounds lie far beyond any real name; a name past one is refused with DNError 1173 (a
// value the library will not handle, raised by the library itself, not a .NET exception) and a text that
// says which bound. Each check is one pass that stops at the first bound crossed, and hands back the text
// it measured (empty for null), so callers need not measure it again.
#include "quorlan110.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ql {

class NameLimits {
  public:
    static constexpr std::int32_t kRefused = QL_ERR_CANNOT_CONVERT;

    static constexpr std::size_t kTypeNameLength = 8192; // characters (UTF-16 units)
    static constexpr std::size_t kTypeNameDepth = 32;    // unescaped '[' open at once
    static constexpr std::size_t kSuffixRun = 32;        // '*', '&' and array brackets in a row
    static constexpr std::size_t kArrayRank = 32;        // dimensions of one array, the runtime's own limit
    static constexpr std::size_t kMemberNameLength = 1024;
    static constexpr std::size_t kAssemblyNameLength = 4096;
    static constexpr std::size_t kAssemblyPathLength = 4096; // PATH_MAX

    // A type name as Assembly.GetType takes it: namespaces, '+' nesting, generic arguments (assembly-
    // qualified in brackets or not), array, pointer and by-ref suffixes, '\' escapes.
    static std::u16string_view checkedTypeName(const char16_t* name);
    // A method, property, field or event name.
    static std::u16string_view checkedMemberName(const char16_t* name);
    // An assembly display name and an assembly file path.
    static std::u16string_view checkedAssemblyName(const char16_t* name);
    static std::u16string_view checkedAssemblyPath(const char16_t* path);
};

} // namespace ql
