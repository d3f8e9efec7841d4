/*
 * Lists the assemblies in Mono's cache by scanning its directories, and serves the result through
 * COM-style enumerator and name objects built on function tables. GetAssemblyEnumerator is the way
 * in: it uses the installed factory or, without one, the default scan, and raises a managed
 * exception for a failing code. An enumerator holds a snapshot taken when it was created and makes
 * a new name object for each entry it hands out. Both kinds of object are reference counted and
 * start with one reference, which belongs to the receiver.
 */
#include "GlobalAssemblyCache.h"

#include "platform/Managed.h"
#include "platform/Utf.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <mono/metadata/assembly.h>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

constexpr std::int32_t kOk = 0;
constexpr std::int32_t kFalse = 1; // S_FALSE: the end of an enumeration
// Failure codes have the top bit set and are negative as 32-bit integers, so the sign alone
// separates them from kOk and kFalse.
constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001);
constexpr std::int32_t kNoInterface = static_cast<std::int32_t>(0x80004002);
constexpr std::int32_t kPointer = static_cast<std::int32_t>(0x80004003);
constexpr std::int32_t kInvalidArg = static_cast<std::int32_t>(0x80070057);

// A null id matches nothing, so QueryInterface answers it with kNoInterface.
bool sameGuid(const QLGuid* a, const QLGuid& b) {
    return a && std::memcmp(a, &b, sizeof(QLGuid)) == 0;
}

const QLGuid kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Writes `text` and its terminator into a caller's buffer of *capacity characters; *capacity becomes the
// characters needed, terminator included.
std::int32_t copyOut(const std::u16string& text, char16_t* buffer, std::int32_t* capacity) {
    if (!capacity) return kPointer;
    auto needed = static_cast<std::int32_t>(text.size() + 1);
    // The caller's capacity must be compared before it is overwritten with the needed size. For
    // "mscorlib" needed is 9: a capacity of 8, or a null buffer, writes no text but reports 9, so
    // a caller can ask for the size first and call again.
    bool fits = buffer && *capacity >= needed;
    *capacity = needed;
    if (!fits) return QL_E_INSUFFICIENT_BUFFER;
    std::memcpy(buffer, text.c_str(), static_cast<std::size_t>(needed) * sizeof(char16_t));
    return kOk;
}

// ---- IAssemblyName ------------------------------------------------------------------------------------

struct AssemblyNameObject : IAssemblyName {
    std::atomic<std::uint32_t> refs{1};
    CacheEntry entry;

    static AssemblyNameObject* of(IAssemblyName* self) { return static_cast<AssemblyNameObject*>(self); }

    std::u16string displayName(std::int32_t flags) const {
        std::u16string text = entry.name;
        if (flags & QL_ASM_DISPLAYF_VERSION) text += u", Version=" + entry.version;
        if (flags & QL_ASM_DISPLAYF_CULTURE)
            text += u", Culture=" + (entry.culture.empty() ? std::u16string(u"neutral") : entry.culture);
        if (flags & QL_ASM_DISPLAYF_PUBLIC_KEY_TOKEN)
            text += u", PublicKeyToken=" +
                    (entry.publicKeyToken.empty() ? std::u16string(u"null") : entry.publicKeyToken);
        // Mono's cache records no processor architecture and holds no retargetable assemblies.
        return text;
    }
};

std::int32_t QL_STDCALL nameQueryInterface(IAssemblyName* self, const QLGuid* iid, void** out) {
    if (!out) return kPointer;
    *out = nullptr;
    if (!sameGuid(iid, IID_IAssemblyName) && !sameGuid(iid, kIidUnknown)) return kNoInterface;
    // The pointer handed out carries its own reference, which the caller must release.
    self->lpVtbl->AddRef(self);
    *out = self;
    return kOk;
}
std::uint32_t QL_STDCALL nameAddRef(IAssemblyName* self) {
    return ++AssemblyNameObject::of(self)->refs;
}
std::uint32_t QL_STDCALL nameRelease(IAssemblyName* self) {
    auto* object = AssemblyNameObject::of(self);
    // The count is kept in a local because the object may be gone by the return. The atomic
    // decrement lets just one thread see zero and delete.
    std::uint32_t left = --object->refs;
    if (left == 0) delete object;
    return left;
}
std::int32_t QL_STDCALL nameSetProperty(IAssemblyName*, std::int32_t, void*, std::int32_t) {
    return kNotImplemented;
}
std::int32_t QL_STDCALL nameGetProperty(IAssemblyName*, std::int32_t, void*, std::int32_t*) {
    return kNotImplemented;
}
// Nothing needs sealing here: the entry is set when the object is created, and SetProperty refuses
// changes.
std::int32_t QL_STDCALL nameFinalize(IAssemblyName*) {
    return kOk;
}
std::int32_t QL_STDCALL nameGetDisplayName(IAssemblyName* self, char16_t* buffer, std::int32_t* capacity,
                                           std::int32_t flags) {
    // Building the text can throw, and no C++ exception may cross the function table, so it
    // becomes a code.
    try {
        return copyOut(AssemblyNameObject::of(self)->displayName(flags), buffer, capacity);
    } catch (...) {
        return static_cast<std::int32_t>(0x8007000E); // E_OUTOFMEMORY
    }
}
std::int32_t QL_STDCALL nameReserved(IAssemblyName*, QLGuid*, IUnknown*, IUnknown*, const char16_t*,
                                     std::int64_t, void*, std::int32_t, void**) {
    return kNotImplemented;
}
std::int32_t QL_STDCALL nameGetName(IAssemblyName* self, std::int32_t* capacity, char16_t* buffer) {
    return copyOut(AssemblyNameObject::of(self)->entry.name, buffer, capacity);
}
std::int32_t QL_STDCALL nameGetVersion(IAssemblyName* self, std::int32_t* versionHi,
                                       std::int32_t* versionLow) {
    if (!versionHi || !versionLow) return kPointer;
    std::uint32_t parts[4] = {};
    std::string text = toUtf8(AssemblyNameObject::of(self)->entry.version);
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    *versionHi = static_cast<std::int32_t>((parts[0] << 16) | (parts[1] & 0xFFFF));
    *versionLow = static_cast<std::int32_t>((parts[2] << 16) | (parts[3] & 0xFFFF));
    return kOk;
}
std::int32_t QL_STDCALL nameIsEqual(IAssemblyName* self, IAssemblyName* other, std::int32_t) {
    if (!other) return kPointer;
    // Only objects sharing this table are AssemblyNameObject, so this check must come before the
    // downcast of other. A foreign implementation counts as not equal.
    if (other->lpVtbl != self->lpVtbl) return kFalse;
    // Equality is an exact, case-sensitive match of the display texts; the comparison flags passed
    // in are ignored.
    return AssemblyNameObject::of(self)->displayName(QL_ASM_DISPLAYF_DISPLAY_NAME) ==
                   AssemblyNameObject::of(other)->displayName(QL_ASM_DISPLAYF_DISPLAY_NAME)
               ? kOk
               : kFalse;
}
std::int32_t QL_STDCALL nameClone(IAssemblyName* self, IAssemblyName** out) {
    if (!out) return kPointer;
    try {
        *out = NewAssemblyName(AssemblyNameObject::of(self)->entry);
        return kOk;
    } catch (...) {
        *out = nullptr;
        return static_cast<std::int32_t>(0x8007000E);
    }
}

const IAssemblyNameVtbl kNameVtbl = {nameQueryInterface, nameAddRef,     nameRelease,        nameSetProperty,
                                     nameGetProperty,    nameFinalize,   nameGetDisplayName, nameReserved,
                                     nameGetName,        nameGetVersion, nameIsEqual,        nameClone};

// ---- IAssemblyEnum ------------------------------------------------------------------------------------

struct AssemblyEnumObject : IAssemblyEnum {
    std::atomic<std::uint32_t> refs{1};
    // Guards next, which GetNextAssembly, Reset and Clone share. The entries do not change once
    // the enumerator is handed out.
    std::mutex lock;
    std::vector<CacheEntry> entries;
    std::size_t next = 0;

    static AssemblyEnumObject* of(IAssemblyEnum* self) { return static_cast<AssemblyEnumObject*>(self); }
};

std::int32_t QL_STDCALL enumQueryInterface(IAssemblyEnum* self, const QLGuid* iid, void** out) {
    if (!out) return kPointer;
    *out = nullptr;
    if (!sameGuid(iid, IID_IAssemblyEnum) && !sameGuid(iid, kIidUnknown)) return kNoInterface;
    self->lpVtbl->AddRef(self);
    *out = self;
    return kOk;
}
std::uint32_t QL_STDCALL enumAddRef(IAssemblyEnum* self) {
    return ++AssemblyEnumObject::of(self)->refs;
}
std::uint32_t QL_STDCALL enumRelease(IAssemblyEnum* self) {
    auto* object = AssemblyEnumObject::of(self);
    std::uint32_t left = --object->refs;
    if (left == 0) delete object;
    return left;
}
std::int32_t QL_STDCALL enumGetNextAssembly(IAssemblyEnum* self, void*, IAssemblyName** out, std::int32_t) {
    if (!out) return kPointer;
    *out = nullptr;
    auto* object = AssemblyEnumObject::of(self);
    std::lock_guard guard(object->lock);
    // The end is reported with the non-negative kFalse and a null out, so it does not count as a
    // failure. Further calls repeat it until Reset.
    if (object->next >= object->entries.size()) return kFalse;
    try {
        *out = NewAssemblyName(object->entries[object->next]);
    } catch (...) {
        return static_cast<std::int32_t>(0x8007000E);
    }
    // The position moves only after the name object exists, so a call that ran out of memory can
    // be repeated without skipping an entry.
    ++object->next;
    return kOk;
}
std::int32_t QL_STDCALL enumReset(IAssemblyEnum* self) {
    auto* object = AssemblyEnumObject::of(self);
    std::lock_guard guard(object->lock);
    object->next = 0;
    return kOk;
}
std::int32_t QL_STDCALL enumClone(IAssemblyEnum* self, IAssemblyEnum** out) {
    if (!out) return kPointer;
    *out = nullptr;
    auto* object = AssemblyEnumObject::of(self);
    std::lock_guard guard(object->lock);
    try {
        auto* copy = static_cast<AssemblyEnumObject*>(NewAssemblyEnum(object->entries));
        // The copy continues from the same position and then advances independently. Its own lock
        // is not needed yet, because no other thread can know it.
        copy->next = object->next;
        *out = copy;
        return kOk;
    } catch (...) {
        return static_cast<std::int32_t>(0x8007000E);
    }
}

const IAssemblyEnumVtbl kEnumVtbl = {enumQueryInterface,  enumAddRef, enumRelease,
                                     enumGetNextAssembly, enumReset,  enumClone};

// "4.0.0.0__b77a5c561934e089": version, culture (empty for neutral), token.
bool parseVersionDirectory(const std::string& leaf, CacheEntry& entry) {
    // In the example the first underscore is at 7 and the second at 8, so the culture between them
    // has length 0 and the token starts at 9. A name with fewer than two underscores, or with
    // nothing before the first, is rejected.
    auto first = leaf.find('_');
    if (first == std::string::npos) return false;
    auto second = leaf.find('_', first + 1);
    if (second == std::string::npos) return false;
    entry.version = fromUtf8(leaf.substr(0, first));
    entry.culture = fromUtf8(leaf.substr(first + 1, second - first - 1));
    entry.publicKeyToken = fromUtf8(leaf.substr(second + 1));
    return !entry.version.empty();
}

// A directory that is missing or unreadable yields an empty list instead of an error, so a root
// that does not exist is passed over. Sorting makes the result independent of the file system's
// order.
std::vector<std::filesystem::path> sortedDirectories(const std::filesystem::path& parent) {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end; it.increment(error))
        if (it->is_directory(error)) found.push_back(it->path());
    std::sort(found.begin(), found.end());
    return found;
}

// Guards the slot below; both the reader and the setter take it.
std::mutex g_factoryLock;
GlobalAssemblyCache::Factory& factorySlot() {
    static auto* slot = new GlobalAssemblyCache::Factory(); // outlives every caller at exit
    return *slot;
}

} // namespace

// Roots from MONO_GAC_PREFIX come first, in their given order, and the runtime's own root last.
// "/a::/b" gives "/a/lib/mono/gac" and "/b/lib/mono/gac": the empty piece between the colons is
// dropped.
std::vector<std::string> CacheRoots() {
    std::vector<std::string> roots;
    if (const char* prefixes = std::getenv("MONO_GAC_PREFIX")) {
        std::string_view rest(prefixes);
        while (!rest.empty()) {
            auto end = rest.find(':');
            std::string_view prefix = rest.substr(0, end);
            if (!prefix.empty()) roots.push_back(std::string(prefix) + "/lib/mono/gac");
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    const char* rootDir = mono_assembly_getrootdir();
    roots.push_back(std::string(rootDir ? rootDir : "/usr/lib") + "/mono/gac");
    return roots;
}

std::vector<CacheEntry> ScanCacheDirectories(const std::vector<std::string>& roots) {
    std::vector<CacheEntry> entries;
    for (const auto& root : roots) {
        for (const auto& nameDir : sortedDirectories(root)) {
            std::string name = nameDir.filename().string();
            for (const auto& versionDir : sortedDirectories(nameDir)) {
                CacheEntry entry;
                std::error_code error;
                if (!parseVersionDirectory(versionDir.filename().string(), entry)) continue;
                // A version directory without its library file is skipped, so leftovers of a
                // removed assembly are not listed.
                if (!std::filesystem::is_regular_file(versionDir / (name + ".dll"), error)) continue;
                entry.name = fromUtf8(name);
                entries.push_back(std::move(entry));
            }
        }
    }
    return entries;
}

IAssemblyName* NewAssemblyName(CacheEntry entry) {
    auto* object = new AssemblyNameObject();
    // The table pointer must be set before the object is used: calls go through it, and IsEqual
    // recognises its own kind by it.
    object->lpVtbl = &kNameVtbl;
    object->entry = std::move(entry);
    return object;
}

IAssemblyEnum* NewAssemblyEnum(std::vector<CacheEntry> entries) {
    auto* object = new AssemblyEnumObject();
    object->lpVtbl = &kEnumVtbl;
    object->entries = std::move(entries);
    return object;
}

std::int32_t CreateAssemblyEnum(IAssemblyEnum** ppEnum, IUnknown*, IAssemblyName* pName, std::int32_t flags,
                                void*) {
    if (!ppEnum) return kPointer;
    *ppEnum = nullptr;
    // Only a full listing of the global cache is supported; a name filter or another flag is
    // refused rather than ignored.
    if (pName || flags != QL_ASM_CACHE_GAC) return kInvalidArg;
    try {
        *ppEnum = NewAssemblyEnum(ScanCacheDirectories(CacheRoots()));
        return kOk;
    } catch (...) {
        return static_cast<std::int32_t>(0x8007000E);
    }
}

void ThrowExceptionForHR(std::int32_t hr) {
    static const mono::Method kThrow{"mscorlib", "System.Runtime.InteropServices", "Marshal",
                                     "ThrowExceptionForHR(int)"};
    // Success codes return here, including kFalse, which is 1.
    if (hr >= 0) return;
    kThrow.call(nullptr, hr);
    // A code the runtime does not map must still end the listing.
    std::string message = "assembly cache error 0x" + [hr] {
        // Eight hexadecimal digits and the terminator. The cast to unsigned prints the bit
        // pattern, such as 80070057, instead of a negative number.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(hr));
        return std::string(digits);
    }();
    mono::raise(mono_exception_from_name_msg(mono_get_corlib(), "System.Runtime.InteropServices",
                                             "COMException", message.c_str()));
}

ComPtr<IAssemblyEnum> GlobalAssemblyCache::GetAssemblyEnumerator() {
    Factory factory;
    {
        // The factory is copied under the lock and called after it is released, so a slow factory
        // blocks nobody and one that calls SetEnumeratorFactory does not deadlock.
        std::lock_guard guard(g_factoryLock);
        factory = factorySlot();
    }
    ComPtr<IAssemblyEnum> enumerator;
    std::int32_t hr = factory
                          ? factory(enumerator.put())
                          : CreateAssemblyEnum(enumerator.put(), nullptr, nullptr, QL_ASM_CACHE_GAC, nullptr);
    ThrowExceptionForHR(hr);
    return enumerator;
}

// Returns the factory it replaces, so a caller can put it back later. An empty factory restores
// the default directory scan.
GlobalAssemblyCache::Factory GlobalAssemblyCache::SetEnumeratorFactory(Factory factory) {
    std::lock_guard guard(g_factoryLock);
    return std::exchange(factorySlot(), std::move(factory));
}

} // namespace ql
