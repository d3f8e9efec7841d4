#pragma once
// Host string handles as every test host reads them: header-only, so the standalone host programs that do
// not link the suites' support library share it too.
#include "qlrt.h"
#include "quorlan110.h"

#include <cstddef>
#include <string>

namespace qltest {

// Text of a host string handle (UTF-8 bytes).
inline std::string textOf(LStrHandle handle) {
    if (!handle || !*handle) return {};
    return std::string(reinterpret_cast<const char*>((*handle)->str),
                       static_cast<std::size_t>((*handle)->cnt));
}

// Disposes a host string handle and nulls it.
inline void dispose(LStrHandle& handle) {
    if (handle) DSDisposeHandle(reinterpret_cast<UHandle>(handle));
    handle = nullptr;
}

// The text of the handle, which is then disposed.
inline std::string takeText(LStrHandle& handle) {
    std::string text = textOf(handle);
    dispose(handle);
    return text;
}

} // namespace qltest
