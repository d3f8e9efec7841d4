#pragma once
// Utilities of the browsing services: the allocators of memory that crosses to the host (one family each,
// never mixed), and the one rule that turns a host assembly reference into a loaded assembly.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <mono/metadata/object.h>

namespace ql {

class DNObjUtils {
  public:
    // Library heap: zero-filled; 0 bytes gives a valid block. Raises OutOfMemoryException when exhausted.
    static void* Malloc(std::size_t size);
    static void* Calloc(std::size_t size);
    static void Free(void* block) noexcept;
    // Process global memory.
    static void* HAlloc(std::size_t size);
    static void HFree(void* block) noexcept;
    // COM task memory: zero-terminated UTF-16; null text gives null.
    static char16_t* ToUnicodeString(std::optional<std::u16string_view> text);
    static char16_t* ToUnicodeString(MonoString* text);
    static void FreeUnicodeString(char16_t* text) noexcept;
    // COM task memory: zero-terminated UTF-8 (the host code page); null text gives null.
    static char* ToAnsiString(std::optional<std::u16string_view> text);
    static void FreeAnsiString(char* text) noexcept;
    // COM strings.
    static char16_t* ToBSTR(std::u16string_view text);
    static void FreeBSTR(char16_t* bstr) noexcept;

    // Loads by display name, registering the path for the resolver first. Never raises: null on failure
    // or for an empty name. Returns the System.Reflection.Assembly object.
    static MonoObject* LoadAnAssembly(std::optional<std::u16string_view> assemblyName,
                                      std::optional<std::u16string_view> assemblyPath) noexcept;
};

} // namespace ql
