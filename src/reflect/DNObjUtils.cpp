#include "DNObjUtils.h"

#include "entry/CorvelAssemblyResolver.h"
#include "platform/Allocators.h"
#include "platform/Managed.h"
#include "platform/Utf.h"

#include <cstring>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

using alloc::Family;

void* allocateOrRaise(Family family, std::size_t size) {
    void* block = alloc::allocate(family, size);
    if (!block) mono::raise(mono_get_exception_out_of_memory());
    return block;
}

// The runtime's own trimming, so "white space" means what String.Trim says it means.
std::u16string trimmed(std::u16string_view text) {
    static const mono::Method kTrim{"mscorlib", "System", "String", "Trim()"};
    return mono::toU16(reinterpret_cast<MonoString*>(kTrim.call(mono::str(text))));
}

} // namespace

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

char16_t* DNObjUtils::ToUnicodeString(std::optional<std::u16string_view> text) {
    if (!text) return nullptr;
    auto* copy =
        static_cast<char16_t*>(allocateOrRaise(Family::CoTaskMem, (text->size() + 1) * sizeof(char16_t)));
    if (!text->empty()) std::memcpy(copy, text->data(), text->size() * sizeof(char16_t));
    return copy;
}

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
        CorvelAssemblyResolver::RegisterAssemblyPath(name, path);
        return kLoad.call(nullptr, mono::str(name));
    } catch (...) {
        return nullptr;
    }
}

} // namespace ql
