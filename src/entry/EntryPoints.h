/*
 * Declares the entry functions from one macro list, so that their names, signatures and order have
 * a single source. For each name in the list, QL_DECLARE_ENTRY takes the slot's native function
 * pointer type, which carries the prefix d, and passes it through ServerBound, which puts the
 * server in front of the host's arguments. The result declares a function with the prefix DN in
 * the entry namespace. Code that expands the list with a macro of its own gets the names in the
 * same order.
 */
#pragma once
// The entry points of a server's table, in slot order. Each is a function of the server and the host's
// arguments, with exactly the native signature of its slot; each server's stub table binds the two.
#include "quorlan110.h"

#include <cstdint>

// The position in this list is the slot, so a name inserted in the middle shifts those after it:
// CloseInstance has index 22 counting from 0, and a new name above it would make that 23. A new
// name also needs a d type for its slot and a DN definition.
#define QL_ENTRY_POINTS(X)                                                                                   \
    X(GetCLRVersion)                                                                                         \
    X(FreeCLRVersion)                                                                                        \
    X(DiscoverAssembly)                                                                                      \
    X(LookupAssemblyName)                                                                                    \
    X(FreeAssembly)                                                                                          \
    X(ListAssembliesInGAC)                                                                                   \
    X(ListAllLoadedAssemblies)                                                                               \
    X(GetReferencedAssemblies)                                                                               \
    X(ListClassesInAssembly)                                                                                 \
    X(GetClassInfo)                                                                                          \
    X(ListMethodsInClass)                                                                                    \
    X(FreeAssemblyList)                                                                                      \
    X(FreeAssemblyInfoForDisplayList)                                                                        \
    X(FreeNamespaceArray)                                                                                    \
    X(FreeQLClassInfo)                                                                                       \
    X(FreeQLMethList)                                                                                        \
    X(ListPropsInClass)                                                                                      \
    X(FreeQLPropList)                                                                                        \
    X(ListEventsInClass)                                                                                     \
    X(FreeQLEventList)                                                                                       \
    X(ClassInheritsFrom)                                                                                     \
    X(GetIconForType)                                                                                        \
    X(CloseInstance)                                                                                         \
    X(GetIUnknownForObject)                                                                                  \
    X(GetObjectForIUnknown)                                                                                  \
    X(GetTypeInfoForObject)                                                                                  \
    X(FreeQLTypeInfo)                                                                                        \
    X(ConvertToDNType)                                                                                       \
    X(ConvertToQLType)                                                                                       \
    X(IsDownCastOK)                                                                                          \
    X(InvokeProperty)                                                                                        \
    X(GetSetField)                                                                                           \
    X(InvokeMethod)                                                                                          \
    X(RegisterEvent)                                                                                         \
    X(CreateInstanceInDomain)

namespace ql {

class CrossDomainServer;

// The server-bound form of a slot's native type: int32_t(A...) becomes int32_t(CrossDomainServer&, A...).
template <typename Slot> struct ServerBound;
// Matches only pointers to functions that return int32_t; for another slot type just the undefined
// primary template is left, and the declaration fails to compile. The result is a function type,
// not a pointer, so it can declare a function directly. Its noexcept is part of the type, and
// EntryClosure's Thunk accepts only noexcept functions.
template <typename... A> struct ServerBound<std::int32_t (*)(A...)> {
    using type = std::int32_t(CrossDomainServer&, A...) noexcept;
};

namespace entry {
// CloseInstance, for example, becomes ServerBound<dCloseInstance>::type DNCloseInstance. A
// definition with the same parameters but another return type, or without noexcept, is rejected by
// the compiler. One with different parameters is merely an overload, and the function declared
// here stays undefined until the linker misses it.
#define QL_DECLARE_ENTRY(name) ServerBound<d##name>::type DN##name;
QL_ENTRY_POINTS(QL_DECLARE_ENTRY)
#undef QL_DECLARE_ENTRY
} // namespace entry

} // namespace ql
