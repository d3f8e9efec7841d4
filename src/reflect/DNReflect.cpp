/*
 * Reads managed types and assemblies through Mono reflection and flattens them into plain C
 * records that a host can walk and later hand back for release. Listing calls gather reflection
 * objects, filter out generics, allocate zero-filled blocks through DNObjUtils, then fill them one
 * record at a time. A count is either set up front over zeroed entries or raised after an entry is
 * complete, so the matching Free call can also release a half-built result. Failures are caught to
 * release what was built so far and then raised again. Managed objects kept in native containers
 * are held through GC handles.
 */
#include "DNReflect.h"

#include "ComPtr.h"
#include "DNObjUtils.h"
#include "GenericTest.h"
#include "GlobalAssemblyCache.h"
#include "Reflection.h"

#include "core/DNError.h"
#include "platform/Utf.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

using namespace reflect;
using Slot = DNObjUtils::Slot;

// The value of NestedType in System.Reflection.MemberTypes, which isNested compares for equality
// instead of testing as a bit.
constexpr std::int32_t kMemberTypesNestedType = 128;
// Capacity, in UTF-16 units and including the terminator, of the one stack buffer that receives
// both display names and simple names from the cache.
constexpr std::size_t kNameBufferChars = 1024;

// A count followed by entries inline, with room for `entries` entries: on a 32-bit host exactly the
// documented sizes (4 + 8·n for assembly lists), wider where pointers are.
template <typename List> List* allocList(std::size_t entries) {
    using Entry = std::remove_reference_t<decltype(std::declval<List>().assemblies[0])>;
    // The block comes back zeroed, and the list builders depend on that: they set the count before
    // filling, so a failure halfway makes the release walk over entries whose texts are still
    // null. On a 32-bit host three assembly entries take 4 + 3·8 = 28 bytes.
    return static_cast<List*>(DNObjUtils::Calloc(offsetof(List, assemblies) + entries * sizeof(Entry)));
}

template <typename T> T* allocRecord() {
    // Zeroed memory means null texts and zero counts, which is the state the free functions expect
    // of a field that was never filled.
    return static_cast<T*>(DNObjUtils::Calloc(sizeof(T)));
}
template <typename T> T** allocSlots(std::size_t n) {
    // The slots hold pointers, not records, and start out null. With n = 0 the result is still a
    // valid block, so a list without members has a non-null array and a count of zero.
    return static_cast<T**>(DNObjUtils::Calloc(n * sizeof(T*)));
}

// Takes the slot by reference so that it can be nulled. Cleanup often runs twice over one record,
// first in the function that failed and then in its caller, and the second pass must not find the
// old pointer.
void freeText(char16_t*& slot) noexcept {
    DNObjUtils::FreeUnicodeString(slot);
    slot = nullptr;
}

// Keeps absent and empty apart: an absent value gives a null pointer, an empty one gives an
// allocated text holding just the terminator.
char16_t* copyOf(const Slot& text) {
    return text ? DNObjUtils::ToUnicodeString(std::u16string_view(*text)) : nullptr;
}

// Stops at the first zero or at the capacity, whichever comes first, so a buffer filled to the
// brim without a terminator is not read past its end.
std::u16string nameText(const char16_t* buffer, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && buffer[n])
        ++n;
    return std::u16string(buffer, n);
}

bool isNested(MonoObject* type) {
    return mono::unbox<std::int32_t>(kTypeMemberType.call(type)) == kMemberTypesNestedType;
}

// Compares by object identity with a linear scan, so the cost of building a collection without
// duplicates grows with the square of its size.
bool contains(const std::vector<mono::GcHandle>& collection, MonoObject* item) {
    return std::any_of(collection.begin(), collection.end(),
                       [item](const mono::GcHandle& held) { return held.target() == item; });
}

// Turns the handles back into a managed array so that interface results can be used just like the
// arrays reflection returns. The array itself is not held by a handle.
MonoArray* objectArray(const std::vector<mono::GcHandle>& items) {
    MonoArray* result = mono::objectArray(items.size());
    // Elements are stored with mono_array_setref because a reference written into a managed array
    // has to go through the collector's write barrier.
    for (std::size_t i = 0; i < items.size(); ++i)
        mono_array_setref(result, i, items[i].target());
    return result;
}

// An interface reports only what it declares: gather the members of the interface and of all its base
// interfaces, each once, in collection order.
MonoArray* interfaceCandidates(MonoObject* type, const Method& members) {
    // The interface itself goes in first, so its own members precede inherited ones. Handles are
    // needed because the collector does not scan the heap storage of a native vector.
    std::vector<mono::GcHandle> collection;
    collection.emplace_back(type);
    DNReflect::GetBaseClasses(type, collection);
    std::vector<mono::GcHandle> found;
    for (const auto& held : collection) {
        MonoArray* declared = array(members, held.target());
        // If two base interfaces both extend a third, that third one is collected once and its
        // members are found once. The identity test also drops a member object that turns up again
        // from another declaring interface.
        for (std::size_t i = 0; i < length(declared); ++i)
            if (!contains(found, at(declared, i))) found.emplace_back(at(declared, i));
    }
    return objectArray(found);
}

// Classes need no gathering, since one reflection call already covers inherited public members.
// The caller passes isInterface in, so the type is not asked again for each kind of member.
MonoArray* candidates(MonoObject* type, bool isInterface, const Method& members) {
    return isInterface ? interfaceCandidates(type, members) : array(members, type);
}

// Gives an identity for a method that does not depend on which reflection object describes it, so
// an accessor reached through its property can be matched with the same method in the method
// listing.
MonoMethod* runtimeMethod(MonoObject* method) {
    return mono::unbox<MonoMethod*>(kMethodHandle.call(method));
}

// An empty Type array asks GetConstructor for the constructor without parameters; passing null
// instead would raise an argument error.
MonoObject* emptyTypes() {
    return reinterpret_cast<MonoObject*>(
        mono_array_new(mono_domain_get(), mono::frameworkClass("mscorlib", "System", "Type"), 0));
}

// Null when this installation has no Windows Forms: then no class is a control.
MonoObject* controlType() {
    // Just managed exceptions are taken to mean that the type is missing. Other failures pass
    // through to the caller.
    try {
        return frameworkType("System.Windows.Forms", "System.Windows.Forms", "Control");
    } catch (const mono::ManagedException&) {
        return nullptr;
    }
}

// The order of the tests matters: interfaces and value types return early and never get the
// control bit. A concrete public class with a parameterless constructor gets CREATABLE and
// DEFAULT_CTOR, one whose constructors all take arguments gets CREATABLE alone, and an abstract
// class can still get CONTROL.
std::int32_t classFlags(MonoObject* type, MonoObject* control) {
    if (flag(kTypeIsInterface, type)) return QL_CLASS_INTERFACE;
    // A value type can be created without arguments even when reflection lists no constructor for
    // it, so the constructors are not consulted.
    if (flag(kTypeIsValueType, type)) return QL_CLASS_CREATABLE | QL_CLASS_DEFAULT_CTOR;
    std::int32_t flags = 0;
    if (!flag(kTypeIsAbstract, type) && length(array(kTypeGetConstructors, type)) > 0) {
        flags = QL_CLASS_CREATABLE;
        if (kTypeGetConstructor.call(type, emptyTypes())) flags |= QL_CLASS_DEFAULT_CTOR;
    }
    if (control && flag(kTypeIsSubclassOf, type, control)) flags |= QL_CLASS_CONTROL;
    return flags;
}

// ---- Namespace grouping --------------------------------------------------------------------------------

struct MyClassInfo {
    // A handle rather than a raw pointer, because these entries live in vectors on the native heap
    // and are moved about by the sort while other managed allocations go on.
    mono::GcHandle m_name; // System.String
    std::int32_t m_flags;
};

// One namespace with the classes found in it. The namespace text is the spelling that was met
// first; a later spelling that the culture comparison treats as equal joins this group without
// changing it.
struct NSpaceInfo {
    mono::GcHandle m_namespace;
    std::vector<MyClassInfo> m_classInformationList;
};

template <typename Item, typename Key> void sortByCulture(std::vector<Item>& items, Key key) {
    // The sort is stable, so names that compare equal under the culture rules stay in the order in
    // which the assembly exported them.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) {
        return compareCulture(reinterpret_cast<MonoString*>(key(a).target()),
                              reinterpret_cast<MonoString*>(key(b).target())) < 0;
    });
}

// Sorts the group's classes in place and then writes two parallel arrays, where classFlags[j]
// belongs to classNames[j]. The result is owned by the caller and is released through
// FreeNamespaceArrayEntries or FreeNamespaceArray.
QLNamespaceInfo* buildNamespace(NSpaceInfo& group) {
    auto* info = allocRecord<QLNamespaceInfo>();
    try {
        auto& classes = group.m_classInformationList;
        sortByCulture(classes, [](const MyClassInfo& c) -> const mono::GcHandle& { return c.m_name; });
        info->namespaceName =
            DNObjUtils::ToUnicodeString(reinterpret_cast<MonoString*>(group.m_namespace.target()));
        info->classNames = allocSlots<char16_t>(classes.size());
        info->classFlags =
            static_cast<std::int32_t*>(DNObjUtils::Calloc(classes.size() * sizeof(std::int32_t)));
        for (const auto& entry : classes) {
            // numClasses doubles as the write position and moves on after both the name and the
            // flags are stored. If copying the name of class 3 fails, the count is still 3 and
            // cleanup releases names 0 to 2.
            std::size_t j = static_cast<std::size_t>(info->numClasses);
            info->classNames[j] =
                DNObjUtils::ToUnicodeString(reinterpret_cast<MonoString*>(entry.m_name.target()));
            info->classFlags[j] = entry.m_flags;
            ++info->numClasses;
        }
    } catch (...) {
        // The record is wrapped in a one-element array on the stack to reuse the normal release
        // path. It must be the Entries variant, as FreeNamespaceArray would also try to free the
        // array itself.
        QLNamespaceInfo* single[] = {info};
        DNReflect::FreeNamespaceArrayEntries(single, 1);
        throw;
    }
    return info;
}

// ---- Member records ------------------------------------------------------------------------------------

void freeParam(QLParamInfo* record) noexcept {
    // Accepts null and a partly filled record alike, which lets newParam use it for its own
    // failures.
    if (!record) return;
    freeText(record->paramName);
    DNObjUtils::FreeTypeInfo(&record->typeInfo);
    DNObjUtils::Free(record);
}

// A record that frees itself when it cannot be completed.
QLParamInfo* newParam(MonoString* name, std::int32_t flags, MonoObject* type) {
    auto* record = allocRecord<QLParamInfo>();
    try {
        // If describing the type fails, FillTypeInfo has already emptied typeInfo, so the second
        // release inside freeParam meets nulled fields.
        record->flags = flags;
        record->paramName = DNObjUtils::ToUnicodeString(name);
        DNObjUtils::FillTypeInfo(type, &record->typeInfo);
    } catch (...) {
        freeParam(record);
        throw;
    }
    return record;
}

// QLMethodInfo and QLEventInfo share their layout; `Name` is the member's name field.
template <typename Record> void freeMember(Record* record, char16_t* Record::*name) noexcept {
    // The name field is passed as a pointer to member because it is called methodName in one
    // record and eventName in the other. The count includes the return value in slot 0, so the
    // loop releases that record as well.
    if (!record) return;
    if (record->params) {
        for (std::int32_t i = 0; i < record->numParams; ++i)
            freeParam(record->params[i]);
        DNObjUtils::Free(record->params);
    }
    freeText(record->reserved);
    freeText(record->*name);
    DNObjUtils::Free(record);
}

// Builds a method or event record in one go: slot 0 describes the return value and the parameters
// follow in order. For a method with parameters a and an optional b, three slots are allocated,
// numParams ends at 3 and numOptionalParams at 1.
template <typename Record>
Record* newMember(char16_t* Record::*name, MonoString* memberName, MonoString* returnName,
                  MonoObject* returnType, MonoArray* parameters, std::int32_t flags) {
    auto* record = allocRecord<Record>();
    try {
        record->flags = flags;
        record->*name = DNObjUtils::ToUnicodeString(memberName);
        record->params = allocSlots<QLParamInfo>(length(parameters) + 1);
        record->params[0] = newParam(returnName, QL_PARAM_OUT, returnType);
        // Counted as soon as slot 0 is filled, so that a failure on the first real parameter still
        // releases the return record.
        record->numParams = 1;
        for (std::size_t i = 0; i < length(parameters); ++i) {
            QLParamInfo* param = DNReflect::GetParameterInfo(at(parameters, i));
            // The record is stored and counted before its flags are looked at, so from here on the
            // catch block owns it.
            record->params[record->numParams++] = param;
            if (param->flags & QL_PARAM_OPTIONAL) ++record->numOptionalParams;
        }
    } catch (...) {
        freeMember(record, name);
        throw;
    }
    return record;
}

std::int32_t staticFlag(MonoObject* member) {
    return flag(kMethodIsStatic, member) ? QL_MEMBER_STATIC : 0;
}

// Releases the record and what it holds. The slot that pointed to it is left alone, so the caller
// must drop the array afterwards.
void freePropInfo(QLPropInfo* record) noexcept {
    if (!record) return;
    freeText(record->propName);
    DNObjUtils::FreeTypeInfo(&record->typeInfo);
    DNObjUtils::Free(record);
}

// Needs a free slot in list->props, which the caller has sized beforehand. The record joins the
// list after it is complete, so a failure frees this record alone and leaves earlier ones with the
// list.
void addProp(QLPropList* list, MonoString* name, std::int32_t flags, MonoObject* type) {
    auto* record = allocRecord<QLPropInfo>();
    try {
        record->flags = flags;
        record->propName = DNObjUtils::ToUnicodeString(name);
        DNObjUtils::FillTypeInfo(type, &record->typeInfo);
    } catch (...) {
        freePropInfo(record);
        throw;
    }
    list->props[list->numProps++] = record;
}

// Raises ArgumentNullException for null, so the only value ever returned is true and callers can
// ignore it. Called first, it keeps the out parameters untouched when the type is missing.
bool requireType(MonoObject* type) {
    if (!type) mono::raise(mono_get_exception_argument_null("type"));
    return true;
}

} // namespace

// ---- Assembly catalog ----------------------------------------------------------------------------------

QLAssemblyList* DNReflect::ListGACAssemblies() {
    // Without an enumerator the loop below is skipped and the listing consists of the core library
    // alone.
    ComPtr<IAssemblyEnum> enumerator = GlobalAssemblyCache::GetAssemblyEnumerator();
    // Distinct display names, the first seen winning; the listing keeps the table's insertion order.
    std::vector<std::pair<std::u16string, ComPtr<IAssemblyName>>> table;
    table.reserve(500);
    std::unordered_set<std::u16string> seen;
    char16_t buffer[kNameBufferChars];
    while (enumerator) {
        ComPtr<IAssemblyName> name;
        std::int32_t hr = enumerator->lpVtbl->GetNextAssembly(enumerator.get(), nullptr, name.put(), 0);
        ThrowExceptionForHR(hr);
        // A positive result is a success code that marks the end of the enumeration; failures are
        // negative and have been raised one line earlier.
        if (hr > 0 || !name) break;
        // The capacity is passed by address and may be overwritten with the length used, so it is
        // set afresh before each call.
        std::int32_t capacity = kNameBufferChars;
        ThrowExceptionForHR(
            name->lpVtbl->GetDisplayName(name.get(), buffer, &capacity, QL_ASM_DISPLAYF_DISPLAY_NAME));
        std::u16string display = nameText(buffer, kNameBufferChars);
        // The set receives a copy of the text before it is moved into the table. For a duplicate,
        // the name object is released when this pass of the loop ends.
        if (seen.insert(display).second) table.emplace_back(std::move(display), std::move(name));
    }

    // With an empty table, two entries are allocated, the core library goes into entry 0 and the
    // count becomes 1. With five names, there is room for six, and the core library would take
    // entry 5.
    std::size_t n = table.size();
    // Room for one entry more than listed (the core library may follow), and never fewer than two.
    auto* list = allocList<QLAssemblyList>(std::max<std::size_t>(n + 1, 2));
    // Set before the entries are filled so that FreeAssemblyList reaches whatever was copied when
    // a later step fails.
    list->numAssemblies = static_cast<std::int32_t>(n);
    try {
        bool coreSeen = false;
        for (std::size_t i = 0; i < n; ++i) {
            list->assemblies[i].assemblyName =
                DNObjUtils::ToUnicodeString(std::u16string_view(table[i].first));
            std::int32_t capacity = kNameBufferChars;
            IAssemblyName* name = table[i].second.get();
            // Fetches the simple name, without version or culture, since the test for the core
            // library must hold whichever version the cache lists. The shared buffer can be reused
            // because the display name was copied out.
            ThrowExceptionForHR(name->lpVtbl->GetName(name, &capacity, buffer));
            if (equalsIgnoringCase(std::u16string_view(nameText(buffer, kNameBufferChars)), u"mscorlib"))
                coreSeen = true;
        }
        if (!coreSeen) {
            // The assembly that defines System.Object is the core library in use, so its full name
            // can be added without looking it up. The count is raised after the text is in place.
            MonoObject* core = kTypeAssembly.call(mono::typeObject(mono_get_object_class()));
            list->assemblies[n].assemblyName = DNObjUtils::ToUnicodeString(string(kAssemblyFullName, core));
            ++list->numAssemblies;
        }
    } catch (...) {
        FreeAssemblyList(&list);
        throw;
    }
    return list;
}

QLAssemblyInfoForDisplayList* DNReflect::ListAllLoadedAssemblies() {
    static const Method kGetAssemblies{"mscorlib", "System", "AppDomain", "GetAssemblies()"};
    MonoArray* assemblies = array(kGetAssemblies, kAppDomainCurrentDomain.call(nullptr));
    std::size_t n = length(assemblies);
    auto* list = allocList<QLAssemblyInfoForDisplayList>(n + 1);
    list->numAssemblies = static_cast<std::int32_t>(n);
    try {
        // Each entry is filled in place. An entry that fails empties itself, and the list release
        // then passes over its nulled texts.
        for (std::size_t i = 0; i < n; ++i)
            GetAssemblyInfoForDisplay(at(assemblies, i), &list->assemblies[i]);
    } catch (...) {
        FreeAssemblyInfoForDisplayList(&list);
        throw;
    }
    return list;
}

// Describes each reference in up to three steps: load it by name, then try a file next to the
// referencing assembly, and finally record the bare name without a path. Loading is a side effect
// that outlives the call, since the assemblies found stay in the domain.
QLAssemblyList* DNReflect::GetReferencedAssemblies(MonoObject* assembly) {
    static const Method kGetDirectoryName{"mscorlib", "System.IO", "Path", "GetDirectoryName(string)"};
    static const Method kCombine{"mscorlib", "System.IO", "Path", "Combine(string,string)"};
    MonoArray* references = array(kAssemblyGetReferencedAssemblies, assembly);
    std::size_t n = length(references);
    auto* list = allocList<QLAssemblyList>(n + 1);
    list->numAssemblies = static_cast<std::int32_t>(n);
    try {
        for (std::size_t i = 0; i < n; ++i) {
            MonoObject* reference = at(references, i);
            Slot fullName = text(kAssemblyNameFullName, reference);
            // LoadAnAssembly reports failure as null and does not raise, which is what lets one
            // unresolved reference fall through to the next attempt.
            MonoObject* loaded = DNObjUtils::LoadAnAssembly(fullName, std::nullopt);
            if (!loaded) {
                // Beside the referencing assembly; an assembly without a path of its own has no "beside".
                Slot home = DNObjUtils::GetAssemblyPath(assembly);
                MonoString* directory =
                    reinterpret_cast<MonoString*>(kGetDirectoryName.call(nullptr, mono::strOrNull(home)));
                MonoString* simple = string(kAssemblyNameName, reference);
                // An assembly at /app/Main.dll that refers to Util gives the directory /app, the
                // combined path /app/Util and finally /app/Util.dll. The extension is appended as
                // text because the simple name may itself contain dots.
                MonoString* candidate =
                    reinterpret_cast<MonoString*>(kCombine.call(nullptr, directory, simple));
                std::u16string path = mono::toU16(candidate) + u".dll";
                loaded = DNObjUtils::LoadAnAssembly(fullName, path);
            }
            if (loaded)
                GetAssembly(loaded, &list->assemblies[i]);
            else
                GetAssemblyFromName(reference, &list->assemblies[i]);
        }
    } catch (...) {
        FreeAssemblyList(&list);
        throw;
    }
    return list;
}

// Overwrites both fields without releasing old values, so the record must be empty on entry. A
// failure on the path also gives back the name that was already copied.
void DNReflect::GetAssembly(MonoObject* assembly, QLAssembly* pAssembly) {
    if (!pAssembly) return;
    try {
        pAssembly->assemblyName = DNObjUtils::ToUnicodeString(string(kAssemblyFullName, assembly));
        pAssembly->assemblyPath = copyOf(DNObjUtils::GetAssemblyPath(assembly));
    } catch (...) {
        FreeAssembly(pAssembly);
        throw;
    }
}

// Used for a reference that could not be loaded; the null path tells such an entry apart from one
// with a known file, although loaded assemblies from the cache have no path either.
void DNReflect::GetAssemblyFromName(MonoObject* assemblyName, QLAssembly* pAssembly) {
    if (!pAssembly) return;
    try {
        pAssembly->assemblyName = DNObjUtils::ToUnicodeString(string(kAssemblyNameFullName, assemblyName));
        pAssembly->assemblyPath = nullptr;
    } catch (...) {
        FreeAssembly(pAssembly);
        throw;
    }
}

// A null record or a null assembly is ignored, leaving the record as it was. Otherwise the record
// must be empty, since its fields are overwritten.
void DNReflect::GetAssemblyInfoForDisplay(MonoObject* assembly, QLAssemblyInfoForDisplay* pAssembly) {
    if (!pAssembly || !assembly) return;
    try {
        Slot shortName, version, culture, token;
        DNObjUtils::ParseAssemblyName(text(kAssemblyFullName, assembly), &shortName, &version, &culture,
                                      &token);
        pAssembly->name = copyOf(shortName);
        pAssembly->version = copyOf(version);
        pAssembly->culture = copyOf(culture);
        pAssembly->publicKeyToken = copyOf(token);
        pAssembly->runtimeVersion =
            DNObjUtils::ToUnicodeString(string(kAssemblyImageRuntimeVersion, assembly));
        // A dynamic assembly was loaded from nowhere: the runtime refuses its code base, the record has none.
        if (!flag(kAssemblyIsDynamic, assembly))
            pAssembly->codeBase = DNObjUtils::ToUnicodeString(string(kAssemblyCodeBase, assembly));
    } catch (...) {
        FreeAssemblyInfoForDisplay(pAssembly);
        throw;
    }
}

// Releases the texts but not the record, which is usually embedded in a list or in a class record.
void DNReflect::FreeAssembly(QLAssembly* pAssembly) noexcept {
    if (!pAssembly) return;
    freeText(pAssembly->assemblyName);
    freeText(pAssembly->assemblyPath);
}

// Takes the address of the caller's pointer so that it can be nulled; a second call with the same
// variable then does nothing. The entries are part of the list's own block, so one Free covers
// them.
void DNReflect::FreeAssemblyList(QLAssemblyList** ppAssemblyList) noexcept {
    if (!ppAssemblyList || !*ppAssemblyList) return;
    QLAssemblyList* list = *ppAssemblyList;
    for (std::int32_t i = 0; i < list->numAssemblies; ++i)
        FreeAssembly(&list->assemblies[i]);
    DNObjUtils::Free(list);
    *ppAssemblyList = nullptr;
}

void DNReflect::FreeAssemblyInfoForDisplay(QLAssemblyInfoForDisplay* pAssemblyInfo) noexcept {
    if (!pAssemblyInfo) return;
    freeText(pAssemblyInfo->name);
    freeText(pAssemblyInfo->version);
    freeText(pAssemblyInfo->runtimeVersion);
    freeText(pAssemblyInfo->codeBase);
    freeText(pAssemblyInfo->publicKeyToken);
    freeText(pAssemblyInfo->culture);
}

void DNReflect::FreeAssemblyInfoForDisplayList(QLAssemblyInfoForDisplayList** ppAssemblyList) noexcept {
    if (!ppAssemblyList || !*ppAssemblyList) return;
    QLAssemblyInfoForDisplayList* list = *ppAssemblyList;
    for (std::int32_t i = 0; i < list->numAssemblies; ++i)
        FreeAssemblyInfoForDisplay(&list->assemblies[i]);
    DNObjUtils::Free(list);
    *ppAssemblyList = nullptr;
}

// ---- Namespaces and classes ----------------------------------------------------------------------------

std::int32_t DNReflect::ClassFlags(MonoObject* type) {
    // Looks up the control type on each call. ListNameSpaces does that once and passes the result
    // along for its whole loop.
    return classFlags(type, controlType());
}

// Groups the exported, non-generic types by namespace and hands over sorted records. Just a
// failure while building those records resets the fields of pAsmInfo; one raised earlier, such as
// from reading the exported types, leaves them as they were.
void DNReflect::ListNameSpaces(MonoObject* assembly, std::int32_t flags, QLAssemblyInfo* pAsmInfo) {
    MonoArray* types = array(kAssemblyGetExportedTypes, assembly);
    MonoObject* control = controlType();
    // Types outside any namespace are listed under this literal text, which therefore sorts and
    // groups like an ordinary namespace name.
    MonoString* noNamespace = mono::str(u"NULL");

    std::vector<NSpaceInfo> groups;
    // Equal texts always compare equal, so the culture comparison is needed only for a text not seen yet.
    std::unordered_map<std::u16string, std::size_t> groupOf;
    for (std::size_t i = 0; i < length(types); ++i) {
        MonoObject* type = at(types, i);
        std::int32_t classFlagsOfType = classFlags(type, control);
        // The filter asks for each requested bit to be present. Zero lets everything through,
        // while CREATABLE together with CONTROL keeps just types that have both.
        if ((classFlagsOfType & flags) != flags) continue;
        if (IsGenericType(type)) continue;

        MonoString* name = string(kTypeName, type);
        if (isNested(type)) {
            std::u16string nested = mono::toU16(name);
            GetNestedType(kTypeDeclaringType.call(type), nested);
            name = mono::str(nested);
        }
        MonoString* ns = string(kTypeNamespace, type);
        if (!ns) ns = noNamespace;

        std::u16string key = mono::toU16(ns);
        auto found = groupOf.find(key);
        // An index equal to the number of groups means that no group matched. It is entered in the
        // map first and becomes valid with the push_back below.
        std::size_t index = groups.size();
        if (found != groupOf.end()) {
            index = found->second;
        } else {
            // For the first type in namespace A there are no groups, so index 0 is mapped and the
            // group created. The next type in A finds 0 in the map and skips this scan. A
            // different text that compares equal to A is mapped to group 0 as well.
            for (std::size_t g = 0; g < groups.size(); ++g)
                if (compareCulture(ns, reinterpret_cast<MonoString*>(groups[g].m_namespace.target())) == 0) {
                    index = g;
                    break;
                }
            groupOf.emplace(std::move(key), index);
        }
        if (index == groups.size())
            groups.push_back(NSpaceInfo{mono::GcHandle(reinterpret_cast<MonoObject*>(ns)), {}});
        groups[index].m_classInformationList.push_back(
            MyClassInfo{mono::GcHandle(reinterpret_cast<MonoObject*>(name)), classFlagsOfType});
    }
    // Sorting moves the groups, so the indexes stored in groupOf are no longer valid after this
    // line.
    sortByCulture(groups, [](const NSpaceInfo& g) -> const mono::GcHandle& { return g.m_namespace; });

    auto count = static_cast<std::int32_t>(groups.size());
    QLNamespaceInfo** namespaces = allocSlots<QLNamespaceInfo>(groups.size());
    try {
        for (std::size_t g = 0; g < groups.size(); ++g)
            namespaces[g] = buildNamespace(groups[g]);
    } catch (...) {
        // The full count can be passed although some slots were never reached, because those are
        // still null and are skipped.
        FreeNamespaceArray(namespaces, count);
        if (pAsmInfo) {
            pAsmInfo->numNamespaces = 0;
            pAsmInfo->namespaces = nullptr;
        }
        throw;
    }
    // Without a place to deliver the result the work is still done, so errors surface as usual,
    // and then it is thrown away.
    if (!pAsmInfo) {
        FreeNamespaceArray(namespaces, count);
        return;
    }
    pAsmInfo->numNamespaces = count;
    // The field holds the array of pointers (its declared element type is the record itself).
    pAsmInfo->namespaces = namespaces;
}

void DNReflect::FreeNamespaceArray(QLNamespaceInfo** ppNameSpaceArray, std::int32_t numElems) noexcept {
    if (!ppNameSpaceArray) return;
    FreeNamespaceArrayEntries(ppNameSpaceArray, numElems);
    DNObjUtils::Free(ppNameSpaceArray);
}

// Releases the records and nulls their slots but leaves the array to the caller, so it also works
// on an array that was not allocated from the library heap.
void DNReflect::FreeNamespaceArrayEntries(QLNamespaceInfo** entries, std::int32_t numElems) noexcept {
    for (std::int32_t i = 0; i < numElems; ++i) {
        QLNamespaceInfo* info = entries[i];
        if (!info) continue;
        freeText(info->namespaceName);
        if (info->classNames)
            for (std::int32_t j = 0; j < info->numClasses; ++j)
                freeText(info->classNames[j]);
        DNObjUtils::Free(info->classNames);
        DNObjUtils::Free(info->classFlags);
        DNObjUtils::Free(info);
        entries[i] = nullptr;
    }
}

// Describes a type together with its chain of base classes and its interfaces, recursively. A
// generic type yields a zeroed record and no error, and a null type raises even when there is no
// record to fill.
void DNReflect::GetClassInfoForType(MonoObject* type, QLClassInfo* pClassInfo) {
    if (!type) throw DNError(QL_ERR_INVALID_ARGUMENT);
    if (!pClassInfo) return;
    // Clears without releasing, so the record must not own anything when it is passed in.
    std::memset(pClassInfo, 0, sizeof(QLClassInfo));
    if (IsGenericType(type)) return;
    try {
        if (flag(kTypeIsInterface, type)) pClassInfo->flags = QL_CLASS_INTERFACE;
        pClassInfo->typeName = DNObjUtils::ToUnicodeString(string(kTypeFullName, type));
        GetAssembly(kTypeAssembly.call(type), &pClassInfo->assembly);
        MonoObject* base = kTypeBaseType.call(type);
        // A generic base ends the chain: baseClass stays null and the classes above it are not
        // described.
        if (base && !IsGenericType(base)) {
            // Linked to the parent before it is filled, so the parent's cleanup frees this block
            // if the recursion fails.
            pClassInfo->baseClass = allocRecord<QLClassInfo>();
            GetClassInfoForType(base, pClassInfo->baseClass);
        }
        MonoArray* interfaces = array(kTypeGetInterfaces, type);
        if (length(interfaces) > 0) {
            // Sized for all interfaces, generic ones included, while numInterfaces counts those
            // kept. With three interfaces, one of them generic, there are three slots and a count
            // of 2, with no gap between the two.
            pClassInfo->interfaces = allocSlots<QLClassInfo>(length(interfaces));
            for (std::size_t i = 0; i < length(interfaces); ++i) {
                MonoObject* iface = at(interfaces, i);
                if (IsGenericType(iface)) continue;
                auto* record = allocRecord<QLClassInfo>();
                try {
                    GetClassInfoForType(iface, record);
                } catch (...) {
                    // Not yet linked to the parent, so the outer catch block cannot reach it and
                    // the block has to be freed here.
                    DNObjUtils::Free(record); // already emptied by its own failure
                    throw;
                }
                pClassInfo->interfaces[pClassInfo->numInterfaces++] = record;
            }
        }
    } catch (...) {
        FreeClassInfo(pClassInfo);
        throw;
    }
}

// Walks the same tree that GetClassInfoForType built. Base and interface records were allocated
// separately and are freed along with their contents; the top record belongs to the caller and is
// left emptied, so it can be filled again.
void DNReflect::FreeClassInfo(QLClassInfo* pClassInfo) noexcept {
    if (!pClassInfo) return;
    freeText(pClassInfo->typeName);
    FreeAssembly(&pClassInfo->assembly);
    if (pClassInfo->baseClass) {
        FreeClassInfo(pClassInfo->baseClass);
        DNObjUtils::Free(pClassInfo->baseClass);
        pClassInfo->baseClass = nullptr;
    }
    if (pClassInfo->interfaces) {
        for (std::int32_t i = 0; i < pClassInfo->numInterfaces; ++i) {
            FreeClassInfo(pClassInfo->interfaces[i]);
            DNObjUtils::Free(pClassInfo->interfaces[i]);
        }
        DNObjUtils::Free(pClassInfo->interfaces);
    }
    pClassInfo->numInterfaces = 0;
    pClassInfo->interfaces = nullptr;
}

// Appends the ancestors of myType, not the type itself. For class D with base B and interface I,
// where B implements J, the order is B, Object, J, I; J shows up again among the interfaces of D
// but is not added twice.
void DNReflect::GetBaseClasses(MonoObject* myType, std::vector<mono::GcHandle>& collection) {
    if (!myType) return;
    if (MonoObject* base = kTypeBaseType.call(myType)) {
        collection.emplace_back(base);
        GetBaseClasses(base, collection);
    }
    MonoArray* interfaces = array(kTypeGetInterfaces, myType);
    for (std::size_t i = 0; i < length(interfaces); ++i) {
        MonoObject* iface = at(interfaces, i);
        if (!contains(collection, iface)) collection.emplace_back(iface);
        // The recursion also runs for an interface already collected, which repeats work but adds
        // nothing twice. It ends because inheritance has no cycles.
        GetBaseClasses(iface, collection);
    }
}

// Prefixes the name with each enclosing type from the inside out. For C inside B inside A, the
// text grows from C to B+C and then to A+B+C, where the loop stops because A is not nested.
void DNReflect::GetNestedType(MonoObject* declaringType, std::u16string& nestedTypeName) {
    for (MonoObject* outer = declaringType; outer; outer = kTypeDeclaringType.call(outer)) {
        nestedTypeName = mono::toU16(string(kTypeName, outer)) + u"+" + nestedTypeName;
        if (!isNested(outer)) break;
    }
}

bool DNReflect::IsGenericType(MonoObject* type) {
    return GenericTest::current().isGenericType(type);
}

bool DNReflect::IsGenericMethod(MonoObject* method) {
    return GenericTest::current().isGenericMethod(method);
}

// ---- Members -------------------------------------------------------------------------------------------

void DNReflect::ListMethodsInClass(MonoObject* type, QLMethList** ppMethList, bool bLoadMeths) {
    // The list is stored in the caller's variable before it is filled. After a failure the caller
    // thus still holds it, and its count covers complete records, so FreeMethodList can release
    // it.
    requireType(type);
    *ppMethList = allocRecord<QLMethList>();
    GetMethodsOrConstrsInClass(type, *ppMethList, bLoadMeths);
}

void DNReflect::GetMethodsOrConstrsInClass(MonoObject* type, QLMethList* pMethList, bool bLoadMeths) {
    requireType(type);
    if (!bLoadMeths) {
        MonoArray* constructors = array(kTypeGetConstructors, type);
        bool valueType = flag(kTypeIsValueType, type);
        MonoString* name = string(kTypeName, type);
        // One extra slot for a value type, whose implicit parameterless constructor is not among
        // those reflection returns. It is added first, ahead of the declared constructors.
        pMethList->methods = allocSlots<QLMethodInfo>(length(constructors) + (valueType ? 1 : 0));
        if (valueType) AddMethod(pMethList, name, type, nullptr, 0);
        for (std::size_t i = 0; i < length(constructors); ++i) {
            MonoObject* constructor = at(constructors, i);
            if (!flag(kMethodIsPublic, constructor) || IsGenericMethod(constructor)) continue;
            // A constructor is recorded under the simple type name and with the type itself as its
            // return type, so hosts can treat it like a method that gives back an instance.
            AddMethod(pMethList, name, type, array(kMethodGetParameters, constructor),
                      staticFlag(constructor));
        }
        return;
    }

    bool isInterface = flag(kTypeIsInterface, type);
    MonoArray* methods = candidates(type, isInterface, kTypeGetMethods);
    MonoArray* properties = candidates(type, isInterface, kTypeGetProperties);
    // Indexers are offered through their accessors.
    std::unordered_set<MonoMethod*> allowed;
    // Collects the accessors of properties that take index parameters. A read-only indexer
    // contributes just its getter, since a missing accessor comes back as null.
    for (std::size_t i = 0; i < length(properties); ++i) {
        MonoObject* property = at(properties, i);
        if (length(array(kPropertyGetIndexParameters, property)) == 0) continue;
        if (MonoObject* get = kPropertyGetGetMethod.call(property)) allowed.insert(runtimeMethod(get));
        if (MonoObject* set = kPropertyGetSetMethod.call(property)) allowed.insert(runtimeMethod(set));
    }
    // An upper bound, as the filters below can drop methods; numMethods tells how many slots are
    // in use.
    pMethList->methods = allocSlots<QLMethodInfo>(length(methods));
    for (std::size_t i = 0; i < length(methods); ++i) {
        MonoObject* method = at(methods, i);
        if (!flag(kMethodIsPublic, method) || flag(kMethodIsConstructor, method)) continue;
        // Special names cover property and event accessors and operators. An indexer's get_Item
        // stays because it is in the set, while a plain get_Count is dropped. Testing for an empty
        // set first saves fetching the method handle when there are no indexers.
        if (flag(kMethodIsSpecialName, method) && (allowed.empty() || !allowed.count(runtimeMethod(method))))
            continue;
        if (IsGenericMethod(method)) continue;
        AddMethod(pMethList, string(kMemberName, method), kMethodReturnType.call(method),
                  array(kMethodGetParameters, method), staticFlag(method));
    }
}

void DNReflect::AddMethod(QLMethList* pMethList, MonoString* methodName, MonoObject* retType,
                          MonoArray* paramArray, std::int32_t flags) {
    const GenericTest& generic = GenericTest::current();
    // A method is left out entirely if its return type or a parameter type is generic. When the
    // runtime offers no such test, nothing is filtered here.
    if (generic.typeTestAvailable()) {
        if (generic.isGenericType(retType)) return;
        for (std::size_t i = 0; i < length(paramArray); ++i)
            if (generic.isGenericType(kParamType.call(at(paramArray, i)))) return;
    }
    QLMethodInfo* record = newMember<QLMethodInfo>(&QLMethodInfo::methodName, methodName, methodName, retType,
                                                   paramArray, flags);
    // Written without a bounds check, so callers must have allocated a slot for each method they
    // may add. The record is complete by now, and the count moves on together with the store.
    pMethList->methods[pMethList->numMethods++] = record;
}

QLParamInfo* DNReflect::GetParameterInfo(MonoObject* parameterInfo) {
    MonoString* name = string(kParamName, parameterInfo);
    if (!name || mono_string_length(name) == 0) {
        // Positions start at zero, so an unnamed first parameter is listed as p0.
        auto position = mono::unbox<std::int32_t>(kParamPosition.call(parameterInfo));
        std::u16string generated = u"p"; // appended, not concatenated: GCC 12 -O3 warns falsely on that
        generated += decimalText(position);
        name = mono::str(generated);
    }
    MonoObject* type = kParamType.call(parameterInfo);
    // By-value parameters are inputs. For by-reference ones the direction comes from the
    // attributes: out alone gives OUT, in alone gives IN, and a plain ref with neither gives both.
    std::int32_t flags = QL_PARAM_IN;
    if (flag(kTypeIsByRef, type)) {
        flags = 0;
        if (flag(kParamIsOut, parameterInfo)) flags |= QL_PARAM_OUT;
        if (flag(kParamIsIn, parameterInfo)) flags |= QL_PARAM_IN;
        if (flags == 0) flags = QL_PARAM_IN | QL_PARAM_OUT;
    }
    // Marks an input whose changes would be lost on the way back: a reference type that conversion
    // copies. Parameters with OUT are excluded because they are written back, and strings because
    // they cannot change. Comparing type objects by pointer works since the runtime keeps one per
    // type.
    if (!(flags & QL_PARAM_OUT) && !flag(kTypeIsValueType, type) && conversionCreatesCopy(type) &&
        type != mono::typeObject(mono_get_string_class()))
        flags |= QL_PARAM_COPIED;
    if (flag(kParamIsLcid, parameterInfo)) flags |= QL_PARAM_LCID;
    if (flag(kParamIsOptional, parameterInfo)) flags |= QL_PARAM_OPTIONAL;
    return newParam(name, flags, type);
}

// Frees the list block too, unlike FreeClassInfo, and cannot null the caller's pointer, which must
// not be used afterwards.
void DNReflect::FreeMethodList(QLMethList* pMethodList) noexcept {
    if (!pMethodList) return;
    if (pMethodList->methods) {
        for (std::int32_t i = 0; i < pMethodList->numMethods; ++i)
            freeMember(pMethodList->methods[i], &QLMethodInfo::methodName);
        DNObjUtils::Free(pMethodList->methods);
    }
    DNObjUtils::Free(pMethodList);
}

// Follows the same order as ListMethodsInClass: check the type, publish the empty list, then fill
// it.
void DNReflect::ListPropsInClass(MonoObject* type, QLPropList** ppPropList) {
    requireType(type);
    *ppPropList = allocRecord<QLPropList>();
    GetPropertiesInClass(type, *ppPropList);
}

void DNReflect::GetPropertiesInClass(MonoObject* type, QLPropList* pPropList) {
    requireType(type);
    const GenericTest& generic = GenericTest::current();
    MonoArray* properties = candidates(type, flag(kTypeIsInterface, type), kTypeGetProperties);
    MonoArray* fields = array(kTypeGetFields, type);
    // Properties and fields share one array, properties first, so the slots are sized for both
    // together.
    pPropList->props = allocSlots<QLPropInfo>(length(properties) + length(fields));
    for (std::size_t i = 0; i < length(properties); ++i) {
        MonoObject* property = at(properties, i);
        // Indexers are left out because GetMethodsOrConstrsInClass lists their accessors as
        // methods.
        if (length(array(kPropertyGetIndexParameters, property)) > 0) continue;
        MonoObject* propertyType = kPropertyType.call(property);
        if (generic.isGenericType(propertyType)) continue;
        std::int32_t flags = flag(kPropertyCanRead, property) ? QL_PROP_READ : 0;
        if (flag(kPropertyCanWrite, property)) flags |= QL_PROP_WRITE;
        MonoArray* accessors = array(kPropertyGetAccessors, property);
        // Reflection has no static flag on the property itself, so it is taken from the accessors;
        // one static accessor is enough.
        for (std::size_t a = 0; a < length(accessors); ++a)
            if (flag(kMethodIsStatic, at(accessors, a))) flags |= QL_PROP_STATIC;
        addProp(pPropList, string(kMemberName, property), flags, propertyType);
    }
    for (std::size_t i = 0; i < length(fields); ++i) {
        MonoObject* field = at(fields, i);
        if (!flag(kFieldIsPublic, field)) continue;
        MonoObject* fieldType = kFieldType.call(field);
        if (generic.isGenericType(fieldType)) continue;
        // A field can be read in each case and is writable unless it is readonly or a constant. A
        // constant ends up with READ, FIELD and STATIC, because constants are static in metadata.
        std::int32_t flags = QL_PROP_READ | QL_PROP_FIELD;
        if (!flag(kFieldIsInitOnly, field) && !flag(kFieldIsLiteral, field)) flags |= QL_PROP_WRITE;
        if (flag(kFieldIsStatic, field)) flags |= QL_PROP_STATIC;
        addProp(pPropList, string(kMemberName, field), flags, fieldType);
    }
}

void DNReflect::FreePropertyList(QLPropList* pPropertyList) noexcept {
    if (!pPropertyList) return;
    if (pPropertyList->props) {
        for (std::int32_t i = 0; i < pPropertyList->numProps; ++i)
            freePropInfo(pPropertyList->props[i]);
        DNObjUtils::Free(pPropertyList->props);
    }
    DNObjUtils::Free(pPropertyList);
}

// Leaves a partly filled list with the caller on failure, to be released with FreeEventList.
void DNReflect::ListEventsInClass(MonoObject* type, QLEventList** ppEventList) {
    requireType(type);
    *ppEventList = allocRecord<QLEventList>();
    GetEventsInClass(type, *ppEventList);
}

void DNReflect::GetEventsInClass(MonoObject* type, QLEventList* pEventList) {
    requireType(type);
    const GenericTest& generic = GenericTest::current();
    MonoArray* events = candidates(type, flag(kTypeIsInterface, type), kTypeGetEvents);
    MonoString* returnName = mono::str(u"return value");
    MonoString* invokeName = mono::str(u"Invoke");
    pEventList->events = allocSlots<QLEventInfo>(length(events));
    for (std::size_t i = 0; i < length(events); ++i) {
        MonoObject* event = at(events, i);
        MonoObject* handlerType = kEventHandlerType.call(event);
        // The signature of an event is that of its handler's Invoke method. For
        // System.EventHandler this gives three entries: the return value, the sender and the event
        // arguments.
        MonoObject* invoke = handlerType ? kTypeGetMethod.call(handlerType, invokeName) : nullptr;
        // Events without a usable Invoke are skipped, so numEvents can be lower than the number of
        // slots.
        if (!invoke || generic.isGenericMethod(invoke)) continue;
        QLEventInfo* record =
            newMember<QLEventInfo>(&QLEventInfo::eventName, string(kMemberName, event), returnName,
                                   kMethodReturnType.call(invoke), array(kMethodGetParameters, invoke), 0);
        pEventList->events[pEventList->numEvents++] = record;
    }
}

// The event name and the parameters, including the return value in slot 0, go with each record,
// followed by the array and the list block itself.
void DNReflect::FreeEventList(QLEventList* pEventList) noexcept {
    if (!pEventList) return;
    if (pEventList->events) {
        for (std::int32_t i = 0; i < pEventList->numEvents; ++i)
            freeMember(pEventList->events[i], &QLEventInfo::eventName);
        DNObjUtils::Free(pEventList->events);
    }
    DNObjUtils::Free(pEventList);
}

void DNReflect::FreeTypeInfo(QLTypeInfo* pTypeInfo) noexcept {
    DNObjUtils::FreeTypeInfo(pTypeInfo);
}

} // namespace ql
