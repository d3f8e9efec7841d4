// Namespaces and classes of an assembly, and one class with its bases and interfaces.
#include "BrowseSupport.h"

#include "platform/Allocators.h"
#include "reflect/DNReflect.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>

namespace {

using qltest::text;

// namespace -> [(class, flags)] in the listed order.
using Tree = std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>>;

Tree listClasses(qltest::HostAssembly& assembly, std::int32_t flags, std::int32_t* code = nullptr) {
    // The call writes its result into the record it is given, so each listing works on a local
    // record.
    QLAssemblyInfo info = assembly.info();
    std::int32_t result = qltest::defaultTable().DNListClassesInAssembly(&info, flags);
    if (code) *code = result;
    Tree tree;
    // A failed listing looks like an assembly without classes, so callers that need the difference
    // pass a code pointer.
    if (result != 0) return tree;
    auto** namespaces = info.namespaces;
    EXPECT_NE(namespaces, nullptr);
    for (int i = 0; i < info.numNamespaces; ++i) {
        tree.emplace_back(text(namespaces[i]->namespaceName), std::vector<std::pair<std::string, int>>{});
        for (int j = 0; j < namespaces[i]->numClasses; ++j)
            tree.back().second.emplace_back(text(namespaces[i]->classNames[j]), namespaces[i]->classFlags[j]);
    }
    // All names have been copied into the tree by now. The count goes along with the array because
    // the array is passed as a bare pointer.
    EXPECT_EQ(qltest::defaultTable().DNFreeNamespaceArray(namespaces, info.numNamespaces), 0);
    return tree;
}

std::vector<std::string> namespacesOf(const Tree& tree) {
    std::vector<std::string> names;
    for (const auto& ns : tree)
        names.push_back(ns.first);
    return names;
}

// The map orders its keys by code unit, so the listed order is lost here. Tests of that order have
// to read the tree itself.
std::map<std::string, int> flagsOf(const Tree& tree) {
    std::map<std::string, int> flags;
    for (const auto& ns : tree)
        for (const auto& c : ns.second)
            flags[ns.first + "." + c.first] = c.second;
    return flags;
}

TEST(Classes, TheTreeIsSortedByCultureWithFlagsPerClass) {
    qltest::LeakCheck leaks;
    Tree tree = listClasses(qltest::browseFixture(), 0);
    // Culture order, not code-point order: "alpha" before "Browse", and "NULL" for the global namespace.
    EXPECT_EQ(namespacesOf(tree), (std::vector<std::string>{"alpha", "Browse", "NULL", "Zeta"}));
    auto flags = flagsOf(tree);
    // The values are sums of bits: IconControl has 13 = 8 + 4 + 1, NoDefaultControl 5 = 4 + 1, and
    // AbstractControl only 4. Classes of the global namespace appear under "NULL".
    const std::map<std::string, int> expected = {
        {"Browse.AbstractBase", 0},
        {"Browse.AbstractControl", 4},
        {"Browse.Bits", 9},
        {"Browse.ClosedBase", 9},
        {"Browse.Color", 9},
        {"Browse.Derived", 9},
        {"Browse.Empty", 9},
        {"Browse.IBase", 2},
        {"Browse.IconControl", 13},
        {"Browse.IDiamond", 2},
        {"Browse.ILeft", 2},
        {"Browse.IRight", 2},
        {"Browse.Members", 9},
        {"Browse.MyControl", 13},
        {"Browse.NoArgs", 1},
        {"Browse.NoDefaultControl", 5},
        {"Browse.NoPublicCtor", 0},
        {"Browse.OnlyArgCtor", 1},
        {"Browse.Outer", 9},
        {"Browse.Outer+Inner", 9},
        {"Browse.Outer+Inner+Deepest", 9},
        {"Browse.Point", 9},
        {"Browse.WithResult", 1},
        {"Browse.Wide", 9},
        {"NULL.NoNamespaceClass", 9},
        {"alpha.Lower", 9},
        {"Zeta.Last", 9},
        {"NULL.Emitted", 0},
    };
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        // Must stop the test, because reading a missing key below would insert it with value 0 and
        // so match the classes whose expected value is 0.
        ASSERT_TRUE(flags.count(name));
        EXPECT_EQ(flags[name], value);
    }
    EXPECT_FALSE(flags.count("Browse.Generic`1")) << "generic definitions are not listed";
    EXPECT_FALSE(flags.count("Browse.Outer+Hidden")) << "non-public types are not listed";

    // Classes inside a namespace follow the same comparison.
    for (const auto& ns : tree)
        if (ns.first == "Browse") {
            std::vector<std::string> names;
            for (const auto& c : ns.second)
                names.push_back(c.first);
            // A name that is not found gives the length of the list. The names compared below were
            // all required by the table above, so their positions are real.
            auto at = [&](const std::string& n) {
                return std::find(names.begin(), names.end(), n) - names.begin();
            };
            EXPECT_LT(at("IBase"), at("IconControl"));
            // These two show the culture order: "c" sorts before "D" there, while by code point
            // the capital D would put IDiamond ahead of IconControl.
            EXPECT_LT(at("IconControl"), at("IDiamond"));
            EXPECT_LT(at("Outer"), at("Outer+Inner"));
        }
    leaks.expectNoLeaks();
}

TEST(Classes, FlagsFilterTheTree) {
    qltest::LeakCheck leaks;
    struct Case {
        std::int32_t flags;
        std::vector<std::string> classes;
    };
    // A class is kept when it has all the requested bits. Asking for 5 drops AbstractControl,
    // whose 4 lacks the 1; asking for 13 also drops NoDefaultControl, since 5 lacks the 8.
    const Case cases[] = {
        {4, {"Browse.AbstractControl", "Browse.IconControl", "Browse.MyControl", "Browse.NoDefaultControl"}},
        {5, {"Browse.IconControl", "Browse.MyControl", "Browse.NoDefaultControl"}},
        {13, {"Browse.IconControl", "Browse.MyControl"}},
        {2, {"Browse.IBase", "Browse.IDiamond", "Browse.ILeft", "Browse.IRight"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        std::vector<std::string> names;
        // flagsOf returns its map by value and the loop keeps that map alive; the tree it was
        // built from is no longer needed by then.
        for (const auto& [name, flags] : flagsOf(listClasses(qltest::browseFixture(), c.flags))) {
            names.push_back(name);
            EXPECT_EQ(flags & c.flags, c.flags);
        }
        EXPECT_EQ(names, c.classes);
    }
    // Creatable: value types and concrete classes with a public constructor only.
    auto creatable = flagsOf(listClasses(qltest::browseFixture(), 1));
    // A constructor that takes arguments is enough for this bit, so OnlyArgCtor is listed although
    // its flags lack the 8.
    EXPECT_TRUE(creatable.count("Browse.OnlyArgCtor"));
    EXPECT_FALSE(creatable.count("Browse.AbstractBase"));
    EXPECT_FALSE(creatable.count("Browse.NoPublicCtor"));
    leaks.expectNoLeaks();
}

TEST(Classes, AnAssemblyWithoutExportedTypesAndTheListingFailures) {
    qltest::LeakCheck leaks;
    qltest::HostAssembly empty(u"BrowseEmpty", qltest::u16(qltest::fixturePath("BrowseEmpty.dll")));
    QLAssemblyInfo info = empty.info();
    // The -1 proves that the call writes the count even when there is nothing to list.
    info.numNamespaces = -1;
    ASSERT_EQ(qltest::defaultTable().DNListClassesInAssembly(&info, 0), 0);
    EXPECT_EQ(info.numNamespaces, 0);
    // No namespaces still means an allocated array, which has to be freed with a count of 0.
    ASSERT_NE(info.namespaces, nullptr);
    qltest::defaultTable().DNFreeNamespaceArray(info.namespaces, 0);

    // Every failure is 5: a null record, an unknown assembly, memory running out part way.
    EXPECT_EQ(qltest::defaultTable().DNListClassesInAssembly(nullptr, 0), 5);
    qltest::HostAssembly unknown(u"No.Such.Assembly");
    std::int32_t code = 0;
    listClasses(unknown, 0, &code);
    EXPECT_EQ(code, 5);
    for (auto family : {ql::alloc::Family::CrtHeap, ql::alloc::Family::CoTaskMem}) {
        QLAssemblyInfo failing = qltest::browseFixture().info();
        ql::alloc::failNextAllocations(family, 1);
        EXPECT_EQ(qltest::defaultTable().DNListClassesInAssembly(&failing, 0), 5);
        // Disarms the failure in case the call did not use it up, so it cannot strike a later
        // allocation in this test or another.
        ql::alloc::failNextAllocations(family, 0);
        EXPECT_EQ(failing.numNamespaces, 0);
        EXPECT_EQ(failing.namespaces, nullptr);
    }
    EXPECT_EQ(qltest::defaultTable().DNFreeNamespaceArray(nullptr, 3), 0);
    leaks.expectNoLeaks();
}

// "Name (assembly simple name) : base : ..." with the interfaces of each level, for comparison.
std::string describe(const QLClassInfo* info, int depth = 0) {
    // A null entry shows as "-", so a hole in an interface array becomes a visible difference
    // instead of a crash.
    if (!info) return "-";
    std::string out = text(info->typeName);
    // Flags are printed only when set, which is why interfaces read "[2]" and plain classes have
    // no brackets.
    if (info->flags) out += "[" + std::to_string(info->flags) + "]";
    if (info->numInterfaces) {
        out += "{";
        for (int i = 0; i < info->numInterfaces; ++i)
            out += (i ? "," : "") + describe(info->interfaces[i], depth + 1);
        out += "}";
    }
    if (info->baseClass) out += " : " + describe(info->baseClass, depth + 1);
    return out;
}

TEST(Classes, AClassWithItsBaseChainAndInterfaces) {
    qltest::LeakCheck leaks;
    const auto& table = qltest::defaultTable();
    QLClassInfo info{};
    ASSERT_EQ(table.DNGetClassInfo(qltest::browseFixture().get(), u"Browse.Derived", &info), 0);
    // IDisposable appears at both levels because each class lists the interfaces it inherits as
    // well. Derived has no brackets, so its flags are 0 here, although the assembly listing gives
    // it 9: the two calls do not fill flags alike.
    EXPECT_EQ(
        describe(&info),
        "Browse.Derived{System.IDisposable[2]} : Browse.Members{System.IDisposable[2]} : System.Object");
    EXPECT_EQ(text(info.assembly.assemblyName),
              "BrowseFixture, Version=1.2.3.4, Culture=neutral, PublicKeyToken=null");
    EXPECT_EQ(text(info.assembly.assemblyPath), qltest::fixturePath("BrowseFixture.dll"));
    EXPECT_EQ(text(info.baseClass->baseClass->assembly.assemblyPath), "(null)")
        << "the core library has no path";
    // The record belongs to the caller; freeing releases what it points to and clears the
    // pointers, so the same variable can serve the next lookup.
    EXPECT_EQ(table.DNFreeQLClassInfo(&info), 0);
    EXPECT_EQ(info.typeName, nullptr);
    EXPECT_EQ(info.baseClass, nullptr);
    EXPECT_EQ(info.interfaces, nullptr);

    // An interface inherited along two paths is described in each place it occurs.
    ASSERT_EQ(table.DNGetClassInfo(qltest::browseFixture().get(), u"Browse.IDiamond", &info), 0);
    EXPECT_EQ(info.flags, 2);
    EXPECT_EQ(info.baseClass, nullptr);
    std::string diamond = describe(&info);
    EXPECT_NE(diamond.find("Browse.ILeft[2]{Browse.IBase[2]}"), std::string::npos) << diamond;
    EXPECT_NE(diamond.find("Browse.IRight[2]{Browse.IBase[2]}"), std::string::npos) << diamond;
    // The three are ILeft, IRight and IBase itself, because the list also holds the interfaces
    // reached through others.
    EXPECT_EQ(info.numInterfaces, 3);
    table.DNFreeQLClassInfo(&info);

    // A constructed generic base is described with its type arguments; a generic definition is all zero.
    ASSERT_EQ(table.DNGetClassInfo(qltest::browseFixture().get(), u"Browse.ClosedBase", &info), 0);
    // Compares only the start, since the type argument goes on with the rest of the assembly's
    // display name.
    EXPECT_EQ(text(info.baseClass->typeName).rfind("Browse.Generic`1[[System.Int32, mscorlib", 0), 0u);
    table.DNFreeQLClassInfo(&info);
    ASSERT_EQ(table.DNGetClassInfo(qltest::browseFixture().get(), u"Browse.Generic`1", &info), 0);
    const QLClassInfo zero{};
    // Compares whole records byte by byte, so any field left over from an earlier lookup would
    // show. The call returned 0, so success alone does not mean that the record describes a class.
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    EXPECT_EQ(table.DNFreeQLClassInfo(&info), 0);

    ASSERT_EQ(table.DNGetClassInfo(qltest::mscorlib().get(), u"System.Object", &info), 0);
    EXPECT_EQ(describe(&info), "System.Object");
    // A class without interfaces has a null array, not an empty one.
    EXPECT_EQ(info.interfaces, nullptr);
    table.DNFreeQLClassInfo(&info);

    // The codes tell the failures apart: 4 for a class missing from a loadable assembly, 1 for a
    // null argument and 1589 for an assembly that cannot be loaded.
    EXPECT_EQ(table.DNGetClassInfo(qltest::browseFixture().get(), u"Browse.Missing", &info), 4);
    EXPECT_EQ(table.DNGetClassInfo(nullptr, u"Browse.Members", &info), 1);
    EXPECT_EQ(table.DNGetClassInfo(qltest::browseFixture().get(), nullptr, &info), 1);
    qltest::HostAssembly unknown(u"No.Such.Assembly", u"/nowhere/x.dll");
    EXPECT_EQ(table.DNGetClassInfo(unknown.get(), u"X", &info), 1589);
    EXPECT_EQ(table.DNFreeQLClassInfo(nullptr), 0);

    // Memory running out part way leaves nothing behind.
    ql::alloc::failNextAllocations(ql::alloc::Family::CrtHeap, 1);
    EXPECT_EQ(table.DNGetClassInfo(qltest::browseFixture().get(), u"Browse.Derived", &info), 1172);
    EXPECT_EQ(info.typeName, nullptr);
    leaks.expectNoLeaks();
}

} // namespace
