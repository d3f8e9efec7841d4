/*
 * Carries data between managed reflection objects and native blocks handed to the host: raw
 * memory, text copies, parsed assembly names, and descriptions of types and enums. Each block
 * belongs to an allocator family and must go back through the free method of that family.
 * FillTypeInfo gathers its answers by reflection calls and takes enum details from GetEnumInfo;
 * FreeTypeInfo undoes both, also for a structure that was only partly filled. Failures travel as
 * C++ exceptions, except in LoadAnAssembly, which turns them into null.
 */
#include "DNObjUtils.h"

#include "AssemblyPathRegistry.h"
#include "Reflection.h"

#include "platform/Allocators.h"
#include "platform/Managed.h"
#include "platform/Utf.h"

#include <cstring>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

using alloc::Family;

// Turns a failed allocation into OutOfMemoryException, so callers use the block without a null
// check.
void* allocateOrRaise(Family family, std::size_t size) {
    void* block = alloc::allocate(family, size);
    if (!block) mono::raise(mono_get_exception_out_of_memory());
    return block;
}

using namespace reflect;

// Char.IsWhiteSpace, the set String.Trim removes.
bool isWhiteSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The result is a view into the caller's text, valid only as long as that text; a text of nothing
// but white space gives an empty view.
std::u16string_view trimView(std::u16string_view text) {
    while (!text.empty() && isWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Only `text` is folded, so `lowerKey` must already be lower case. Folding just A to Z keeps the
// match independent of the current culture.
bool equalsAsciiIgnoreCase(std::u16string_view text, std::u16string_view lowerKey) {
    if (text.size() != lowerKey.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lowerKey[i]) return false;
    }
    return true;
}

// new Uri(text): IsFile ? LocalPath : nullopt. A text that is not a URI raises UriFormatException.
std::optional<std::u16string> fileUriPath(MonoString* text) {
    static const mono::Method kCtor{"System", "System", "Uri", ".ctor(string)"};
    static const mono::Method kIsFile{"System", "System", "Uri", "get_IsFile()"};
    static const mono::Method kLocalPath{"System", "System", "Uri", "get_LocalPath()"};
    MonoObject* uri = mono_object_new(mono_domain_get(), kCtor.owner());
    // mono_object_new only allocates; the constructor has to run before any property is read.
    kCtor.call(uri, text);
    if (!flag(kIsFile, uri)) return std::nullopt;
    return reflect::text(kLocalPath, uri);
}

// Frees a COM task memory text and nulls the slot.
void freeText(char16_t*& slot) noexcept {
    DNObjUtils::FreeUnicodeString(slot);
    // FillTypeInfo tests assemblyPath for null after its inner catch, and FreeTypeInfo may see the
    // same structure twice, so no stale pointer may stay in the slot.
    slot = nullptr;
}

} // namespace

// Malloc and Calloc draw on the same family, so both pair with Free; HAlloc pairs with HFree.
void* DNObjUtils::Malloc(std::size_t size) {
    return allocateOrRaise(Family::CrtHeap, size);
}
void* DNObjUtils::Calloc(std::size_t size) {
    return allocateOrRaise(Family::CrtHeap, size);
}
void DNObjUtils::Free(void* block) noexcept {
    alloc::release(Family::CrtHeap, block);
}
void* DNObjUtils::HAlloc(std::size_t size) {
    return allocateOrRaise(Family::GlobalMem, size);
}
void DNObjUtils::HFree(void* block) noexcept {
    alloc::release(Family::GlobalMem, block);
}

// Absent text gives a null pointer while empty text gives a real block, so the receiver can tell
// them apart. The size counts one extra unit for the terminator: "ab" takes (2 + 1) * 2 = 6 bytes.
// That unit is not written here, so the result relies on the allocator zeroing its blocks.
char16_t* DNObjUtils::ToUnicodeString(std::optional<std::u16string_view> text) {
    if (!text) return nullptr;
    auto* copy =
        static_cast<char16_t*>(allocateOrRaise(Family::CoTaskMem, (text->size() + 1) * sizeof(char16_t)));
    // An empty view may hold a null data pointer, which memcpy does not accept even for zero
    // bytes.
    if (!text->empty()) std::memcpy(copy, text->data(), text->size() * sizeof(char16_t));
    return copy;
}

// Copies by the string's stored length, so embedded zero characters are kept.
char16_t* DNObjUtils::ToUnicodeString(MonoString* text) {
    if (!text) return nullptr;
    return ToUnicodeString(std::u16string_view(reinterpret_cast<const char16_t*>(mono_string_chars(text)),
                                               static_cast<std::size_t>(mono_string_length(text))));
}

void DNObjUtils::FreeUnicodeString(char16_t* text) noexcept {
    alloc::release(Family::CoTaskMem, text);
}

char* DNObjUtils::ToAnsiString(std::optional<std::u16string_view> text) {
    if (!text) return nullptr;
    std::size_t bytes = utf8Length(*text);
    auto* copy = static_cast<char*>(allocateOrRaise(Family::CoTaskMem, bytes + 1));
    // The capacity leaves out the last byte, which is kept for the terminator: "é" encodes to 2
    // bytes in a block of 3.
    encodeUtf8(*text, copy, bytes);
    return copy;
}

void DNObjUtils::FreeAnsiString(char* text) noexcept {
    alloc::release(Family::CoTaskMem, text);
}

char16_t* DNObjUtils::ToBSTR(std::u16string_view text) {
    char16_t* bstr = alloc::allocateBstr(text);
    if (!bstr) mono::raise(mono_get_exception_out_of_memory());
    return bstr;
}

void DNObjUtils::FreeBSTR(char16_t* bstr) noexcept {
    alloc::releaseBstr(bstr);
}

MonoObject* DNObjUtils::LoadAnAssembly(std::optional<std::u16string_view> assemblyName,
                                       std::optional<std::u16string_view> assemblyPath) noexcept {
    static const mono::Method kLoad{"mscorlib", "System.Reflection", "Assembly", "Load(string)"};
    try {
        std::u16string path = assemblyPath ? trimmed(*assemblyPath) : std::u16string();
        std::u16string name = assemblyName ? trimmed(*assemblyName) : std::u16string();
        if (name.empty()) return nullptr;
        // Recorded before the load, because the resolver may be asked for this name while Load
        // runs. A missing path is recorded as empty, which replaces an earlier one and makes
        // loadRecorded answer null.
        AssemblyPathRegistry::current().record(AssemblyPathRegistry::keyOf(name), path);
        return kLoad.call(nullptr, mono::str(name));
    } catch (...) {
        return nullptr;
    }
}

// No path is given for assemblies in the global cache, for mscorlib, or for a code base that is
// missing or not a file URI. A malformed code base raises instead.
std::optional<std::u16string> DNObjUtils::GetAssemblyPath(MonoObject* assembly) {
    if (flag(kAssemblyGlobalAssemblyCache, assembly)) return std::nullopt;
    MonoObject* name = kAssemblyGetName.call(assembly);
    if (equalsIgnoringCase(text(kAssemblyNameName, name), u"mscorlib")) return std::nullopt;
    MonoString* codeBase = string(kAssemblyCodeBase, assembly);
    if (!codeBase) return std::nullopt;
    return fileUriPath(codeBase);
}

void DNObjUtils::ParseAssemblyName(std::optional<std::u16string_view> assemblyName, Slot* pShortName,
                                   Slot* pVersion, Slot* pCulture, Slot* pKeyToken) {
    if (!assemblyName)
        mono::raise(mono_exception_from_name(mono_get_corlib(), "System", "ArgumentException"));
    std::u16string_view rest = *assemblyName;
    bool first = true;
    // The pass that finds no comma takes the whole remainder and is the last, so an empty name
    // still gets one pass and sets an empty short name.
    for (bool more = true; more;) {
        auto comma = rest.find(u',');
        std::u16string_view element = rest.substr(0, comma);
        more = comma != std::u16string_view::npos;
        if (more) rest.remove_prefix(comma + 1);

        auto equals = element.find(u'=');
        std::u16string_view key = trimView(element.substr(0, equals));
        Slot value;
        if (equals != std::u16string_view::npos) {
            std::u16string_view after = element.substr(equals + 1);
            // The value stops at a second equals sign: "Version=1=2" gives "1".
            value = std::u16string(trimView(after.substr(0, after.find(u'='))));
        }
        // When a short name is wanted, the first element is taken as one whatever it says;
        // otherwise it is matched against the keys like the rest.
        if (first && pShortName) {
            *pShortName = std::u16string(key);
        } else if (equalsAsciiIgnoreCase(key, u"version")) {
            if (pVersion) *pVersion = value;
        } else if (equalsAsciiIgnoreCase(key, u"culture")) {
            if (pCulture) *pCulture = value;
        } else if (equalsAsciiIgnoreCase(key, u"publickeytoken")) {
            if (pKeyToken) *pKeyToken = value;
        }
        first = false;
    }
}

// Compares short name and public key token only, so a difference in culture is ignored as well as
// one in version.
bool DNObjUtils::AssemblyEqualsIgnoreVersion(MonoObject* full, std::u16string_view assemblyName) {
    Slot fullShort, fullToken, givenShort, givenToken;
    ParseAssemblyName(text(kAssemblyFullName, full), &fullShort, nullptr, nullptr, &fullToken);
    ParseAssemblyName(assemblyName, &givenShort, nullptr, nullptr, &givenToken);
    return equalsIgnoringCase(fullShort, givenShort) && equalsIgnoringCase(fullToken, givenToken);
}

std::u16string DNObjUtils::BytesToHexString(MonoArray* bytes) {
    // Matches how a display name writes a missing token, as in PublicKeyToken=null.
    if (!bytes || mono_array_length(bytes) == 0) return u"null";
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string hex;
    for (std::size_t i = 0; i < mono_array_length(bytes); ++i) {
        auto byte = mono_array_get(bytes, std::uint8_t, i);
        // High half first, always two digits: 0x0F becomes "0f".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

void DNObjUtils::FillTypeInfo(MonoObject* pType, QLTypeInfo* pTypeInfo) {
    if (!pType) mono::raise(mono_get_exception_argument_null("type"));
    if (!pTypeInfo) return;
    // Earlier contents are overwritten, not released, so a structure in use must go through
    // FreeTypeInfo first. The zeroes also let the catch below free the structure at whatever point
    // filling stopped.
    std::memset(pTypeInfo, 0, sizeof(QLTypeInfo));
    try {
        MonoObject* type = pType;
        // A by-ref type is described by what it refers to: Int32& is reported as Int32 with
        // QL_TYPE_BYREF set.
        if (flag(kTypeIsByRef, type)) {
            type = kTypeGetElementType.call(type);
            pTypeInfo->flags |= QL_TYPE_BYREF;
        }
        MonoObject* assembly = kTypeAssembly.call(type);
        pTypeInfo->typeName = ToUnicodeString(string(kTypeFullName, type));
        pTypeInfo->assemblyQualifiedName = ToUnicodeString(string(kTypeAssemblyQualifiedName, type));
        pTypeInfo->assemblyName = ToUnicodeString(string(kAssemblyFullName, assembly));
        if (flag(kAssemblyGlobalAssemblyCache, assembly)) {
            pTypeInfo->flags |= QL_TYPE_GAC;
        } else {
            // The path is a courtesy: a code base that cannot be read or parsed leaves it empty.
            try {
                if (MonoString* codeBase = string(kAssemblyCodeBase, assembly))
                    if (auto path = fileUriPath(codeBase)) pTypeInfo->assemblyPath = ToUnicodeString(*path);
            } catch (...) {
                freeText(pTypeInfo->assemblyPath);
            }
        }
        // On success the path is never null: a cached assembly, or one without a readable file
        // path, gets an allocated empty text.
        if (!pTypeInfo->assemblyPath) pTypeInfo->assemblyPath = ToUnicodeString(std::u16string_view());
        if (flag(kTypeIsEnum, type)) {
            pTypeInfo->flags |= QL_TYPE_ENUM;
            pTypeInfo->enumInfo = GetEnumInfo(type);
        }
        if (flag(kTypeIsInterface, type)) pTypeInfo->flags |= QL_TYPE_INTERFACE;
        if (flag(kTypeHasElementType, type)) {
            MonoObject* element = kTypeGetElementType.call(type);
            pTypeInfo->elementTypeName = ToUnicodeString(string(kTypeFullName, element));
            pTypeInfo->elementAssemblyName =
                ToUnicodeString(string(kAssemblyFullName, kTypeAssembly.call(element)));
            // Pointer types have an element type too, so rank and array flags are limited to
            // arrays; int[,] gives rank 2.
            if (flag(kTypeIsArray, type)) {
                if (flag(kTypeIsEnum, element)) {
                    pTypeInfo->flags |= QL_TYPE_ENUM_ARRAY;
                    // An array type is not itself an enum, so this does not overwrite an enumInfo
                    // set above.
                    pTypeInfo->enumInfo = GetEnumInfo(element);
                }
                if (flag(kTypeIsInterface, element)) pTypeInfo->flags |= QL_TYPE_INTERFACE_ARRAY;
                pTypeInfo->arrayRank = mono::unbox<std::int32_t>(kTypeGetArrayRank.call(type));
            }
        }
    } catch (...) {
        FreeTypeInfo(pTypeInfo);
        throw;
    }
}

// Releases what the structure points to, not the structure itself; flags and arrayRank keep their
// values.
void DNObjUtils::FreeTypeInfo(QLTypeInfo* pTypeInfo) noexcept {
    if (!pTypeInfo) return;
    freeText(pTypeInfo->typeName);
    freeText(pTypeInfo->assemblyName);
    freeText(pTypeInfo->assemblyPath);
    freeText(pTypeInfo->assemblyQualifiedName);
    freeText(pTypeInfo->elementTypeName);
    freeText(pTypeInfo->elementAssemblyName);
    if (pTypeInfo->enumInfo) {
        FreeQLEnumInfo(pTypeInfo->enumInfo);
        pTypeInfo->enumInfo = nullptr;
    }
}

QLEnumInfo* DNObjUtils::GetEnumInfo(MonoObject* type) {
    static const mono::Method kGetNames{"mscorlib", "System", "Enum", "GetNames(System.Type)"};
    static const mono::Method kGetValues{"mscorlib", "System", "Enum", "GetValues(System.Type)"};
    static const mono::Method kGetUnderlying{"mscorlib", "System", "Enum", "GetUnderlyingType(System.Type)"};
    static const mono::Method kGetValue{"mscorlib", "System", "Array", "GetValue(int)"};
    static const mono::Method kToInt64{"mscorlib", "System", "Convert", "ToInt64(object)"};
    if (!flag(kTypeIsEnum, type)) return nullptr;
    auto* names = reinterpret_cast<MonoArray*>(kGetNames.call(nullptr, type));
    auto* values = reinterpret_cast<MonoArray*>(kGetValues.call(nullptr, type));
    // GetNames and GetValues both order by the constants' unsigned values, so one index serves
    // both arrays.
    std::size_t n = length(values);
    auto* info = static_cast<QLEnumInfo*>(Calloc(sizeof(QLEnumInfo)));
    try {
        info->underlyingTypeName = ToUnicodeString(string(kTypeFullName, kGetUnderlying.call(nullptr, type)));
        info->itemNames = static_cast<char16_t**>(Calloc(n * sizeof(char16_t*)));
        info->itemValues = static_cast<std::int64_t*>(Calloc(n * sizeof(std::int64_t)));
        for (std::size_t i = 0; i < n; ++i) {
            auto index = static_cast<std::int32_t>(i);
            MonoObject* value = kGetValue.call(reinterpret_cast<MonoObject*>(values), index);
            // ToInt64 widens whatever the underlying type is. An unsigned 64-bit constant above
            // the Int64 range raises OverflowException, which abandons the whole description.
            info->itemValues[i] = mono::unbox<std::int64_t>(kToInt64.call(nullptr, value));
            info->itemNames[i] = ToUnicodeString(mono_array_get(names, MonoString*, i));
            // Counts the names stored so far, so a failure at i = 3 lets the catch free exactly
            // names 0 to 2.
            info->numItems = static_cast<std::int32_t>(i + 1);
        }
        info->numItems = static_cast<std::int32_t>(n);
    } catch (...) {
        FreeQLEnumInfo(info);
        throw;
    }
    return info;
}

// Also accepts a partly built description, as GetEnumInfo's catch passes. The names go before the
// array that holds them, and the structure goes last. Texts and arrays come from different
// families, hence the two free methods.
void DNObjUtils::FreeQLEnumInfo(QLEnumInfo* pEnumInfo) noexcept {
    if (!pEnumInfo) return;
    if (pEnumInfo->itemNames)
        for (std::int32_t i = 0; i < pEnumInfo->numItems; ++i)
            freeText(pEnumInfo->itemNames[i]);
    Free(pEnumInfo->itemNames);
    Free(pEnumInfo->itemValues);
    FreeUnicodeString(pEnumInfo->underlyingTypeName);
    Free(pEnumInfo);
}

} // namespace ql
