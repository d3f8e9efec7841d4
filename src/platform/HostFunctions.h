#pragma once
// The host functions, called as if they were the host's own: each name is a stub that binds the function
// in the host module on first use and jumps to it with the caller's arguments untouched.
#include "HostFunctionList.h"
#include "quorlan110.h"

#include <type_traits>

// Stubs are named ql_host_<Name> and have exactly the host function's type. Defined in HostStubs.S.
extern "C" {
#define QL_DECLARE_STUB(name) std::remove_pointer_t<QLFn##name> ql_host_##name;
QL_HOST_FUNCTIONS(QL_DECLARE_STUB)
#undef QL_DECLARE_STUB
}

namespace ql::host {
#define QL_ALIAS_STUB(name) inline constexpr auto& name = ::ql_host_##name;
QL_HOST_FUNCTIONS(QL_ALIAS_STUB)
#undef QL_ALIAS_STUB
} // namespace ql::host
