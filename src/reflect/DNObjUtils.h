#pragma once
// Utilities of the browsing services: the allocators of memory that crosses to the host (one family each,
// never mixed), and the one rule that turns a host assembly reference into a loaded assembly.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <mono/metadata/object.h>

#include "quorlan110.h"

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

    // The file path of an assembly, or nullopt for the cache, the core library and non-file code bases.
    // A code base that is not a URI raises the parser's error.
    static std::optional<std::u16string> GetAssemblyPath(MonoObject* assembly);

    // Splits a display name at "," and each element at "="; requested slots (non-null) receive the short
    // name and the Version, Culture and PublicKeyToken values as written. A later key overwrites an earlier
    // one, an element without "=" with an absent value. A null name raises ArgumentException.
    using Slot = std::optional<std::u16string>;
    static void ParseAssemblyName(std::optional<std::u16string_view> assemblyName, Slot* pShortName,
                                  Slot* pVersion, Slot* pCulture, Slot* pKeyToken);
    // Same short name and public key token, ignoring case; version and culture play no part.
    static bool AssemblyEqualsIgnoreVersion(MonoObject* full, std::u16string_view assemblyName);
    // Two lower-case hex digits per byte; "null" for a null or empty array.
    static std::u16string BytesToHexString(MonoArray* bytes);

    // Describes `type` (a System.Type) into the record, zeroing it first; a failure releases what the
    // record holds and raises.
    static void FillTypeInfo(MonoObject* pType, QLTypeInfo* pTypeInfo);
    // Releases every text and the enumeration record, nulling them; the record itself stays.
    static void FreeTypeInfo(QLTypeInfo* pTypeInfo) noexcept;

  private:
    // Null unless `type` is an enumeration.
    static QLEnumInfo* GetEnumInfo(MonoObject* type);
    static void FreeQLEnumInfo(QLEnumInfo* pEnumInfo) noexcept;
};

} // namespace ql
