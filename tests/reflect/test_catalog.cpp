// The assembly catalogue: display-name parsing, the cache enumeration and its listing, loaded and
// referenced assemblies, and assembly discovery.
#include "BrowseSupport.h"

#include "platform/Allocators.h"
#include "reflect/DNObjUtils.h"
#include "reflect/DNReflect.h"
#include "reflect/GlobalAssemblyCache.h"
#include "reflect/Reflection.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

#include <mono/metadata/assembly.h>

namespace {

using ql::CacheEntry;
using ql::DNObjUtils;
using ql::DNReflect;
using ql::GlobalAssemblyCache;
using Slot = DNObjUtils::Slot;
using qltest::mscorlib;
using qltest::text;

const char* kCore = "mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";

// Keeps a slot that was never filled distinct from one that holds an empty text.
std::string show(const Slot& slot) {
    return slot ? qltest::u8(*slot) : "(absent)";
}

TEST(ParseAssemblyName, SplitsElementsAsWrittenAndLetLaterKeysWin) {
    qltest::InDefaultDomain domain;
    struct Case {
        const char16_t* name;
        const char* shortName;
        const char* version;
        const char* culture;
        const char* token;
    };
    // Keys match whatever their case, and the last one decides: "Version=1.0, version=3.0=x" gives
    // 3.0, since the value also stops at its second equals sign. A later bare "Version" takes the
    // earlier 1.0 away again and leaves the slot absent. Blanks around keys and values are
    // dropped, and empty elements and unknown keys are skipped.
    const Case cases[] = {
        {u"Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=null", "Foo", "1.0.0.0", "neutral", "null"},
        {u"Foo", "Foo", "(absent)", "(absent)", "(absent)"},
        {u"Foo, VERSION = 2.0", "Foo", "2.0", "(absent)", "(absent)"},
        {u"Foo, Version", "Foo", "(absent)", "(absent)", "(absent)"},
        {u"Foo, Version=1.0, Version", "Foo", "(absent)", "(absent)", "(absent)"},
        {u"Foo, Version=1.0, version=3.0=x, Other=1", "Foo", "3.0", "(absent)", "(absent)"},
        {u"  Foo = bar ,,Culture=de", "Foo", "(absent)", "de", "(absent)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qltest::u8(c.name));
        // The slots are new in each round because parsing leaves a slot alone when the name lacks
        // its element; a shared slot would carry one case's value into the next.
        Slot shortName, version, culture, token;
        DNObjUtils::ParseAssemblyName(c.name, &shortName, &version, &culture, &token);
        EXPECT_EQ(show(shortName), c.shortName);
        EXPECT_EQ(show(version), c.version);
        EXPECT_EQ(show(culture), c.culture);
        EXPECT_EQ(show(token), c.token);
    }
    // Without a short-name slot the first element is a key=value element like the others.
    Slot version;
    DNObjUtils::ParseAssemblyName(u"Version=5.0", nullptr, &version, nullptr, nullptr);
    EXPECT_EQ(show(version), "5.0");
    // Slots that receive nothing keep what the caller put there.
    Slot culture = u"kept";
    DNObjUtils::ParseAssemblyName(u"Foo", nullptr, nullptr, &culture, nullptr);
    EXPECT_EQ(show(culture), "kept");

    try {
        // A managed exception arrives here as a C++ ManagedException that wraps the managed
        // object, so the test checks its type by name. The line after the call is reached only
        // when nothing was thrown.
        DNObjUtils::ParseAssemblyName(std::nullopt, nullptr, nullptr, nullptr, nullptr);
        ADD_FAILURE() << "a null name must raise";
    } catch (const ql::mono::ManagedException& failure) {
        EXPECT_EQ(ql::mono::typeNameOf(failure.object()), u"System.ArgumentException");
    }
}

TEST(AssemblyCatalog, HexTextAndIdentityWithoutVersion) {
    qltest::InDefaultDomain domain;
    MonoArray* bytes = mono_array_new(mono_domain_get(), mono_get_byte_class(), 2);
    mono_array_set(bytes, std::uint8_t, 0, 0x0A);
    mono_array_set(bytes, std::uint8_t, 1, 0xFF);
    // Digits are lower case and each byte takes two of them: 0x0A gives "0a", not "a". An empty
    // array and a null one both read "null", the text a display name uses for an assembly without
    // a key token.
    EXPECT_EQ(qltest::u8(DNObjUtils::BytesToHexString(bytes)), "0aff");
    EXPECT_EQ(
        qltest::u8(DNObjUtils::BytesToHexString(mono_array_new(mono_domain_get(), mono_get_byte_class(), 0))),
        "null");
    EXPECT_EQ(qltest::u8(DNObjUtils::BytesToHexString(nullptr)), "null");

    MonoObject* core = ql::reflect::kTypeAssembly.call(ql::mono::typeObject(mono_get_object_class()));
    // Name and token match regardless of case, and the requested 1.0 does not count against the
    // loaded 4.0.0.0. The token is required, though: the bare name below fails, and so does the
    // right token under another name.
    EXPECT_TRUE(DNObjUtils::AssemblyEqualsIgnoreVersion(
        core, u"MSCORLIB, Version=1.0, PublicKeyToken=B77A5C561934E089"));
    EXPECT_FALSE(DNObjUtils::AssemblyEqualsIgnoreVersion(core, u"mscorlib"));
    EXPECT_FALSE(DNObjUtils::AssemblyEqualsIgnoreVersion(core, u"System, PublicKeyToken=b77a5c561934e089"));
}

TEST(AssemblyCatalog, LoadingNeedsANameAndTrimsIt) {
    qltest::InDefaultDomain domain;
    std::u16string path = qltest::u16(qltest::fixturePath("BrowseFixture.dll"));
    // A name of blanks only trims to nothing and counts as missing, even though the path given
    // with it is good.
    EXPECT_EQ(DNObjUtils::LoadAnAssembly(u"   ", path), nullptr);
    EXPECT_EQ(DNObjUtils::LoadAnAssembly(std::nullopt, path), nullptr);
    MonoObject* loaded = DNObjUtils::LoadAnAssembly(u"  BrowseFixture  ", u"  " + path + u" ");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(text(ql::DNObjUtils::ToUnicodeString(std::nullopt)), "(null)");
    auto own = DNObjUtils::GetAssemblyPath(loaded);
    ASSERT_TRUE(own.has_value());
    // Equality with the plain fixture path shows that the blanks put around the path were trimmed
    // before loading.
    EXPECT_EQ(qltest::u8(*own), qltest::fixturePath("BrowseFixture.dll"));
    // The cache and the core library have no path of their own.
    EXPECT_FALSE(DNObjUtils::GetAssemblyPath(DNObjUtils::LoadAnAssembly(
        u"System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089", std::nullopt)));
    EXPECT_FALSE(DNObjUtils::GetAssemblyPath(
        ql::reflect::kTypeAssembly.call(ql::mono::typeObject(mono_get_object_class()))));
}

// ---- The cache enumeration ------------------------------------------------------------------------------

class TempTree {
  public:
    // The process id in the name keeps test processes that run side by side apart. Removing the
    // directory first clears what an earlier process with the same id may have left; file()
    // creates it again when needed.
    TempTree() : m_root(std::filesystem::temp_directory_path() / ("qlgac-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(m_root);
    }
    ~TempTree() { std::filesystem::remove_all(m_root); }
    // Creates the missing parent directories first, because ofstream does not. The content is a
    // mere "x", so code that reads this tree must go by directory and file names and cannot open
    // the files as assemblies.
    void file(const std::string& relative) {
        auto path = m_root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    std::string path(const std::string& relative = "") const { return (m_root / relative).string(); }

  private:
    std::filesystem::path m_root;
};

// Goes through the COM function table as a client would. The capacity is passed by address and
// counts UTF-16 units, not bytes.
std::string displayOf(IAssemblyName* name, std::int32_t flags) {
    char16_t buffer[256];
    std::int32_t capacity = 256;
    EXPECT_EQ(name->lpVtbl->GetDisplayName(name, buffer, &capacity, flags), 0);
    return qltest::u8(buffer);
}

TEST(AssemblyCache, ReadsMonosDirectoriesInEveryPrefixAndTheRuntimesOwn) {
    qltest::InDefaultDomain domain;
    TempTree tree;
    tree.file("a/lib/mono/gac/Foo/2.0.0.0_de_abc/Foo.dll");
    tree.file("a/lib/mono/gac/Foo/1.0.0.0__abc/Foo.dll");
    tree.file("a/lib/mono/gac/Bar/1.0.0.0__/Other.dll"); // no Bar.dll: not an installed copy
    tree.file("b/lib/mono/gac/Baz/3.0.0.0__/Baz.dll");
    const char* saved = std::getenv("MONO_GAC_PREFIX");
    // Copies the text because setenv may invalidate the pointer that getenv returned. From here on
    // the pointer itself is only tested for null, to tell an unset variable from an empty one.
    std::string restore = saved ? saved : "";
    ::setenv("MONO_GAC_PREFIX", (tree.path("a") + "::" + tree.path("b")).c_str(), 1);
    auto roots = ql::CacheRoots();
    // The variable is put back before the first assertion, since a failing ASSERT leaves the test
    // at once and would pass the temporary prefix on to later tests.
    saved ? ::setenv("MONO_GAC_PREFIX", restore.c_str(), 1) : ::unsetenv("MONO_GAC_PREFIX");

    // The prefix list is "a::b": the empty element between the colons adds no root, and the
    // runtime's own directory comes after the two prefixes, which makes three.
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0], tree.path("a") + "/lib/mono/gac");
    EXPECT_EQ(roots[1], tree.path("b") + "/lib/mono/gac");
    EXPECT_EQ(roots[2], std::string(mono_assembly_getrootdir()) + "/mono/gac");

    // Scans only the two temporary roots, so the count does not depend on what the machine has
    // installed. Four files were made, but Bar holds no Bar.dll, which leaves three entries.
    auto entries = ql::ScanCacheDirectories({roots[0], roots[1]});
    ASSERT_EQ(entries.size(), 3u);
    ql::ComPtr<IAssemblyEnum> listing = ql::ComPtr<IAssemblyEnum>::steal(ql::NewAssemblyEnum(entries));
    std::vector<std::string> names;
    for (;;) {
        ql::ComPtr<IAssemblyName> name;
        std::int32_t hr = listing->lpVtbl->GetNextAssembly(listing.get(), nullptr, name.put(), 0);
        // The end of the enumeration is a positive code with no name handed out, whereas a failure
        // would be negative. The check on the sign keeps a broken enumerator from passing for a
        // finished one.
        if (hr != 0) {
            EXPECT_GT(hr, 0);
            EXPECT_FALSE(name);
            break;
        }
        names.push_back(displayOf(name.get(), QL_ASM_DISPLAYF_DISPLAY_NAME));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=abc",
                                        "Foo, Version=2.0.0.0, Culture=de, PublicKeyToken=abc",
                                        "Baz, Version=3.0.0.0, Culture=neutral, PublicKeyToken=null"}));

    // Display flags pick the elements; the simple name and a buffer that is too small answer as the cache
    // library does.
    ql::ComPtr<IAssemblyName> name = ql::ComPtr<IAssemblyName>::steal(ql::NewAssemblyName(entries[1]));
    // entries[1] also has culture "de" and token "abc", but with the version flag alone neither
    // appears. With no flag at all just the simple name is left.
    EXPECT_EQ(displayOf(name.get(), QL_ASM_DISPLAYF_VERSION), "Foo, Version=2.0.0.0");
    EXPECT_EQ(displayOf(name.get(), 0), "Foo");
    // Four units are exactly enough for "Foo" and its terminator. With a capacity of 3 the call
    // fails and writes the needed size, 4, back into the capacity, so a caller can allocate and
    // ask again.
    char16_t small[4];
    std::int32_t capacity = 4;
    EXPECT_EQ(name->lpVtbl->GetName(name.get(), &capacity, small), 0);
    EXPECT_EQ(qltest::u8(small), "Foo");
    capacity = 3;
    EXPECT_EQ(name->lpVtbl->GetName(name.get(), &capacity, small), QL_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(capacity, 4);
    void* asUnknown = nullptr;
    EXPECT_EQ(name->lpVtbl->QueryInterface(name.get(), &IID_IAssemblyName, &asUnknown), 0);
    EXPECT_EQ(asUnknown, name.get());
    // A successful QueryInterface adds a reference, which this gives back so that the smart
    // pointer's own reference is again the one that ends the object. The refused request below
    // adds none and needs no release.
    name->lpVtbl->Release(name.get());
    EXPECT_LT(name->lpVtbl->QueryInterface(name.get(), &IID_IAssemblyEnum, &asUnknown), 0);
}

// Gives the cache listing another enumerator for the life of the scope.
class SubstituteCache {
  public:
    // Setting a factory returns the one it replaces, which is kept for the destructor. Nested
    // scopes therefore work as long as they end in reverse order.
    explicit SubstituteCache(GlobalAssemblyCache::Factory factory)
        : m_previous(GlobalAssemblyCache::SetEnumeratorFactory(std::move(factory))) {}
    // The lambda holds its own copy of the entries and builds a new enumerator on each call, so
    // every listing in the scope starts from the first entry.
    explicit SubstituteCache(std::vector<CacheEntry> entries)
        : SubstituteCache([entries](IAssemblyEnum** out) {
              *out = ql::NewAssemblyEnum(entries);
              return 0;
          }) {}
    ~SubstituteCache() { GlobalAssemblyCache::SetEnumeratorFactory(std::move(m_previous)); }

  private:
    GlobalAssemblyCache::Factory m_previous;
};

// Hands out the names it holds, then fails instead of ending.
struct FailingEnum : IAssemblyEnum {
    std::vector<CacheEntry> entries;
    std::size_t next = 0;
    // Starts at one for the reference that the creator hands to its caller; the Release that
    // brings it to zero deletes the object.
    int refs = 1;
    // The downcast is valid because this function table is installed only in FailingEnum objects.
    static FailingEnum* of(IAssemblyEnum* self) { return static_cast<FailingEnum*>(self); }
    static const IAssemblyEnumVtbl kVtbl;
};
// The functions are matched by position, so their order must be that of IAssemblyEnumVtbl: the
// three IUnknown functions first, then next, reset and clone.
const IAssemblyEnumVtbl FailingEnum::kVtbl = {
    [](IAssemblyEnum*, const QLGuid*, void**) -> std::int32_t {
        return static_cast<std::int32_t>(0x80004002);
    },
    [](IAssemblyEnum* self) -> std::uint32_t { return ++of(self)->refs; },
    [](IAssemblyEnum* self) -> std::uint32_t {
        // The count goes into a local because the object, and its refs with it, may be gone by the
        // time the value is returned.
        int left = --of(self)->refs;
        if (left == 0) delete of(self);
        return left;
    },
    [](IAssemblyEnum* self, void*, IAssemblyName** out, std::int32_t) -> std::int32_t {
        auto* object = of(self);
        *out = nullptr;
        // Where a normal enumerator reports its end with a positive code, this one returns a
        // negative one. The cast turns the high bit into the sign.
        if (object->next == object->entries.size()) return static_cast<std::int32_t>(0x80070005);
        *out = ql::NewAssemblyName(object->entries[object->next++]);
        return 0;
    },
    [](IAssemblyEnum*) -> std::int32_t { return 0; },
    [](IAssemblyEnum*, IAssemblyEnum**) -> std::int32_t { return static_cast<std::int32_t>(0x80004001); },
};

std::vector<std::string> gacListing(std::int32_t& code) {
    // Starts from a pointer that is neither null nor valid, so the null check after a failure
    // proves that the call itself cleared the output.
    QLAssemblyList* list = reinterpret_cast<QLAssemblyList*>(0x1);
    code = qltest::defaultTable().DNListAssembliesInGAC(&list);
    std::vector<std::string> names;
    if (code != 0) {
        EXPECT_EQ(list, nullptr);
        return names;
    }
    for (int i = 0; i < list->numAssemblies; ++i) {
        names.push_back(text(list->assemblies[i].assemblyName));
        // Entries from the cache are identified by display name alone and carry no path.
        EXPECT_EQ(list->assemblies[i].assemblyPath, nullptr);
    }
    // The names were copied into strings above, so the list can go before the function returns.
    // Freeing takes the address of the pointer and sets it to null.
    EXPECT_EQ(qltest::defaultTable().DNFreeAssemblyList(&list), 0);
    EXPECT_EQ(list, nullptr);
    return names;
}

// The culture is left empty, which display names show as "neutral". Two calls with the same name
// and version therefore give entries with equal display names, as the duplicate case needs.
CacheEntry entry(const char16_t* name, const char16_t* version = u"1.0.0.0") {
    return CacheEntry{name, version, u"", u"0123456789abcdef"};
}

TEST(AssemblyCache, ListingKeepsTheFirstOfEachDisplayNameAndAlwaysTheCoreLibrary) {
    qltest::LeakCheck leaks;
    struct Case {
        const char* what;
        std::vector<CacheEntry> entries;
        std::vector<std::string> expected;
    };
    const std::string foo = "Foo, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef";
    const std::string bar = "Bar, Version=2.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef";
    const std::string ownCore = "MSCORLIB, Version=1.0.0.0, Culture=neutral, PublicKeyToken=0123456789abcdef";
    // In the first case the second Foo has the display name of the first and is dropped, then the
    // core library is added at the end. In the second case MSCORLIB already counts as the core
    // library despite its case, version and token, so nothing is added.
    const Case cases[] = {
        {"a copy per architecture is one entry",
         {entry(u"Foo"), entry(u"Bar", u"2.0.0.0"), entry(u"Foo")},
         {foo, bar, kCore}},
        {"a cache with its own core library", {entry(u"Foo"), entry(u"MSCORLIB")}, {foo, ownCore}},
        {"an empty cache", {}, {kCore}},
        {"one entry", {entry(u"Foo")}, {foo, kCore}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SubstituteCache cache(c.entries);
        // Starts at a value the call is not expected to return, so a result that was never written
        // would show up in the check for 0.
        std::int32_t code = -1;
        EXPECT_EQ(gacListing(code), c.expected);
        EXPECT_EQ(code, 0);
    }
    leaks.expectNoLeaks();
}

TEST(AssemblyCache, ANameTooLongForTheBufferOrAFailingEnumeratorFailsTheWholeListing) {
    qltest::LeakCheck leaks;
    {
        // Foo comes first and fits, so the listing has already taken one entry when the name of
        // 1000 letters fails. The call still reports 1172 and hands out no partial list.
        SubstituteCache cache({entry(u"Foo"), entry(std::u16string(1000, u'N').c_str())});
        std::int32_t code = 0;
        gacListing(code);
        EXPECT_EQ(code, 1172);
    }
    {
        SubstituteCache cache([](IAssemblyEnum** out) {
            auto* failing = new FailingEnum();
            // The struct follows the C layout, so nothing sets the function table unless this line
            // does. The object leaves with its one reference, and the leak check at the end relies
            // on the listing to release it.
            failing->lpVtbl = &FailingEnum::kVtbl;
            failing->entries = {entry(u"Foo"), entry(u"Bar")};
            *out = failing;
            return 0;
        });
        std::int32_t code = 0;
        gacListing(code);
        EXPECT_EQ(code, 1172);
    }
    {
        // Here the factory fails before there is an enumerator, and the listing gives the same
        // 1172 as for a failure half way.
        SubstituteCache cache([](IAssemblyEnum** out) {
            *out = nullptr;
            return static_cast<std::int32_t>(0x80070002);
        });
        std::int32_t code = 0;
        gacListing(code);
        EXPECT_EQ(code, 1172);
    }
    // Running out of memory while the list is filled frees what was filled.
    ql::alloc::failNextAllocations(ql::alloc::Family::CoTaskMem, 1);
    {
        SubstituteCache cache({entry(u"Foo"), entry(u"Bar")});
        std::int32_t code = 0;
        gacListing(code);
        // Only a failure is required, not a particular code. What matters is that gacListing sees
        // a null list and that the leak check below finds nothing left over.
        EXPECT_NE(code, 0);
    }
    leaks.expectNoLeaks();
    QLAssemblyList* none = nullptr;
    // A missing output pointer is an argument error, 1, while freeing nothing succeeds, whether
    // the address itself is null or the pointer behind it.
    EXPECT_EQ(qltest::defaultTable().DNListAssembliesInGAC(nullptr), 1);
    EXPECT_EQ(qltest::defaultTable().DNFreeAssemblyList(nullptr), 0);
    EXPECT_EQ(qltest::defaultTable().DNFreeAssemblyList(&none), 0);
}

TEST(AssemblyCache, TheRealCacheListsTheFrameworkWithTheCoreLibraryLast) {
    qltest::LeakCheck leaks;
    std::int32_t code = -1;
    auto names = gacListing(code);
    ASSERT_EQ(code, 0);
    EXPECT_NE(std::find(names.begin(), names.end(),
                        "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089"),
              names.end());
    // Stops here on an empty listing, because calling back() on an empty vector is undefined.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), kCore);
    leaks.expectNoLeaks();
}

// ---- Loaded and referenced assemblies ---------------------------------------------------------------------

TEST(AssemblyCatalog, LoadedAssembliesAreDescribedPartByPart) {
    qltest::LeakCheck leaks;
    QLAssemblyInfoForDisplayList* list = nullptr;
    ASSERT_EQ(qltest::defaultTable().DNListAllLoadedAssemblies(&list), 0);
    ASSERT_NE(list, nullptr);
    bool sawCore = false;
    for (int i = 0; i < list->numAssemblies; ++i) {
        const auto& a = list->assemblies[i];
        EXPECT_NE(a.runtimeVersion, nullptr);
        // Holds only while no dynamic assembly is loaded, because such an assembly has a null code
        // base, as the next test shows. That test creates one, and by default GoogleTest runs the
        // tests of a suite in the order they are defined.
        EXPECT_NE(a.codeBase, nullptr);
        if (text(a.name) == "mscorlib") {
            sawCore = true;
            EXPECT_EQ(text(a.version), "4.0.0.0");
            EXPECT_EQ(text(a.culture), "neutral");
            EXPECT_EQ(text(a.publicKeyToken), "b77a5c561934e089");
            EXPECT_EQ(text(a.codeBase).rfind("file://", 0), 0u);
        }
    }
    EXPECT_TRUE(sawCore);
    EXPECT_EQ(qltest::defaultTable().DNFreeAssemblyInfoForDisplayList(&list), 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(qltest::defaultTable().DNListAllLoadedAssemblies(nullptr), 1);
    leaks.expectNoLeaks();
}

TEST(AssemblyCatalog, ADynamicAssemblyIsListedWithoutACodeBase) {
    qltest::LeakCheck leaks;
    {
        // Made by System.Reflection.Emit: the runtime refuses to name a code base for it.
        qltest::InDefaultDomain domain;
        // The call is made for its side effect: running OddEvents brings the BrowseEmitted
        // assembly into the domain. The returned object is not needed.
        qltest::emittedOddEvents();
    }
    QLAssemblyInfoForDisplayList* list = nullptr;
    ASSERT_EQ(qltest::defaultTable().DNListAllLoadedAssemblies(&list), 0);
    ASSERT_NE(list, nullptr);
    int dynamic = 0, withCodeBase = 0;
    for (int i = 0; i < list->numAssemblies; ++i) {
        const auto& a = list->assemblies[i];
        if (text(a.name) == "BrowseEmitted") {
            ++dynamic;
            EXPECT_EQ(a.codeBase, nullptr);
            EXPECT_EQ(text(a.version), "0.0.0.0");
            EXPECT_NE(a.runtimeVersion, nullptr);
        } else if (a.codeBase) {
            ++withCodeBase;
        }
    }
    // Counting instead of setting a flag also catches an assembly that is listed twice.
    EXPECT_EQ(dynamic, 1);
    // Without this check the test would also pass if the listing had lost the code base of every
    // assembly.
    EXPECT_GT(withCodeBase, 0) << "the other assemblies keep theirs";
    EXPECT_EQ(qltest::defaultTable().DNFreeAssemblyInfoForDisplayList(&list), 0);
    leaks.expectNoLeaks();
}

TEST(AssemblyCatalog, ReferencesAreFoundByNameOrBesideTheReferrerOrListedUnresolved) {
    qltest::LeakCheck leaks;
    qltest::HostAssembly referrer(u"BrowseReferrer", qltest::u16(QL_REFERRER_DIR "/BrowseReferrer.dll"));
    QLAssemblyList* list = nullptr;
    ASSERT_EQ(qltest::defaultTable().DNGetReferencedAssemblies(referrer.get(), &list), 0);
    ASSERT_NE(list, nullptr);
    std::map<std::string, std::string> found;
    for (int i = 0; i < list->numAssemblies; ++i) {
        std::string name = text(list->assemblies[i].assemblyName);
        // Cuts the display name at its first comma, so the key for "BrowseLeaf, Version=..." is
        // "BrowseLeaf". A name without a comma is kept whole.
        found[name.substr(0, name.find(','))] = text(list->assemblies[i].assemblyPath);
    }
    EXPECT_EQ(found["BrowseLeaf"], QL_REFERRER_DIR "/BrowseLeaf.dll");
    // A null path has two meanings in this list: BrowseGhost could not be resolved, while mscorlib
    // was but has no path of its own. A reference missing from the map reads as an empty string
    // and fails the comparison.
    EXPECT_EQ(found["BrowseGhost"], "(null)");
    EXPECT_EQ(found["mscorlib"], "(null)");
    // The count comes from the list, not the map, because duplicates would collapse in the map and
    // each lookup above adds its key when it is missing.
    EXPECT_EQ(list->numAssemblies, 3);
    qltest::defaultTable().DNFreeAssemblyList(&list);

    // A cache assembly has no "beside": a reference it cannot load by name fails the whole listing; its
    // loadable references list fine.
    qltest::HostAssembly xml(
        u"System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    ASSERT_EQ(qltest::defaultTable().DNGetReferencedAssemblies(xml.get(), &list), 0);
    EXPECT_GT(list->numAssemblies, 0);
    qltest::defaultTable().DNFreeAssemblyList(&list);

    qltest::HostAssembly unknown(u"No.Such.Assembly");
    EXPECT_EQ(qltest::defaultTable().DNGetReferencedAssemblies(unknown.get(), &list), 1589);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(qltest::defaultTable().DNGetReferencedAssemblies(nullptr, &list), 1);
    leaks.expectNoLeaks();
}

TEST(AssemblyCatalog, DiscoveryReportsWhetherTheLoadedAssemblyIsTheOneAskedFor) {
    qltest::LeakCheck leaks;
    const std::u16string xmlName =
        u"System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
    std::u16string fixturePath = qltest::u16(qltest::fixturePath("BrowseFixture.dll"));
    struct Case {
        const char* what;
        std::u16string name;
        std::optional<std::u16string> path;
        std::int32_t different;
    };
    // The answer is 0 only when the request fits both identity and place. A cache assembly has no
    // path of its own, so giving one makes it different; a private assembly needs its path for the
    // same reason. A bare "mscorlib" lacks the version and gives 1. The fixture request names no
    // token and still gives 0.
    const Case cases[] = {
        {"no version asked for", u"mscorlib", std::nullopt, 1},
        {"a cache assembly asked for by path", xmlName, u"/usr/lib/mono/4.5/System.Xml.dll", 1},
        {"a cache assembly by its whole name", xmlName, std::nullopt, 0},
        {"a private assembly by name and path", u"BrowseFixture, Version=1.2.3.4, Culture=neutral",
         fixturePath, 0},
        {"a private assembly without its path", u"BrowseFixture, Version=1.2.3.4, Culture=neutral",
         std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qltest::HostAssembly request(c.name, c.path);
        QLAssembly out{};
        std::int32_t different = -1;
        ASSERT_EQ(qltest::defaultTable().DNDiscoverAssembly(request.get(), &out, &different), 0);
        EXPECT_EQ(different, c.different);
        std::string simple = qltest::u8(c.name.substr(0, c.name.find(u',')));
        // The result carries a full display name even when the request gave just the simple one:
        // "mscorlib" comes back starting with "mscorlib, Version=".
        EXPECT_EQ(text(out.assemblyName).rfind(simple + ", Version=", 0), 0u) << text(out.assemblyName);
        EXPECT_EQ(qltest::defaultTable().DNFreeAssembly(&out), 0);
        EXPECT_EQ(out.assemblyName, nullptr);
    }
    QLAssembly out{};
    std::int32_t different = 0;
    // Each of the three pointers is left out in turn while the others are valid, so every argument
    // check is reached by itself.
    EXPECT_EQ(qltest::defaultTable().DNDiscoverAssembly(mscorlib().get(), nullptr, &different), 1);
    EXPECT_EQ(qltest::defaultTable().DNDiscoverAssembly(mscorlib().get(), &out, nullptr), 1);
    EXPECT_EQ(qltest::defaultTable().DNDiscoverAssembly(nullptr, &out, &different), 1);
    qltest::HostAssembly unknown(u"No.Such.Assembly", u"/nowhere/No.Such.Assembly.dll");
    EXPECT_EQ(qltest::defaultTable().DNDiscoverAssembly(unknown.get(), &out, &different), 1589);
    EXPECT_EQ(out.assemblyName, nullptr);
    EXPECT_EQ(qltest::defaultTable().DNFreeAssembly(nullptr), 0);
    leaks.expectNoLeaks();
}

TEST(AssemblyCatalog, LookingUpTheNameOfAnAssemblyFile) {
    const auto& table = qltest::defaultTable();
    char16_t* bstr = nullptr;
    LStrHandle error = nullptr;
    std::u16string path = qltest::u16(qltest::fixturePath("BrowseFixture.dll"));
    ASSERT_EQ(table.DNLookupAssemblyName(path.c_str(), &bstr, &error), 0);
    EXPECT_EQ(text(bstr), "BrowseFixture, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null");
    // On success the caller owns the string and must free it with the BSTR function.
    QLFreeBSTR(bstr);

    std::u16string missing = u"/nonexistent/Missing.dll";
    EXPECT_EQ(table.DNLookupAssemblyName(missing.c_str(), &bstr, &error), 1172);
    // The text is copied out before the handle is disposed. A failed lookup hands the caller an
    // error handle, and the caller has to release it.
    std::string message = qltest::textOf(error);
    EXPECT_NE(message.find(" <append><b>System.IO.FileNotFoundException</b>"), std::string::npos) << message;
    qltest::dispose(error);

    // A file that is not an assembly.
    auto notAssembly =
        std::filesystem::temp_directory_path() / ("qlnotasm-" + std::to_string(::getpid()) + ".dll");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the lookup opens it.
    std::ofstream(notAssembly) << "not an assembly";
    EXPECT_EQ(table.DNLookupAssemblyName(qltest::u16(notAssembly.string()).c_str(), &bstr, &error), 1172);
    // Both failures return 1172, so only the exception name in the message tells a damaged file
    // from a missing one.
    EXPECT_NE(qltest::textOf(error).find("BadImageFormatException"), std::string::npos)
        << qltest::textOf(error);
    qltest::dispose(error);
    std::filesystem::remove(notAssembly);
    EXPECT_EQ(table.DNLookupAssemblyName(nullptr, &bstr, &error), 1);
}

} // namespace
