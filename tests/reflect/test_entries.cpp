// Base-class tests and toolbox icons.
#include "BrowseSupport.h"

#include <gtest/gtest.h>

namespace {

qltest::HostAssembly& forms() {
    // The static is built on the first call and then shared, so every row that names this assembly
    // passes the same handle.
    static qltest::HostAssembly assembly(
        u"System.Windows.Forms, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    return assembly;
}

TEST(ClassInheritsFrom, AnswersWhetherAChildValueFitsTheParentType) {
    const auto& table = qltest::defaultTable();
    auto& fixture = qltest::browseFixture();
    struct Case {
        qltest::HostAssembly* child;
        const char16_t* childType;
        qltest::HostAssembly* parent;
        const char16_t* parentType;
        std::int32_t code, inherits;
    };
    // The first two rows swap one pair of types: a derived control fits its base (1), but the base
    // does not fit the derived type (0). A type also fits itself, a base interface and, for Point,
    // System.Object. In the last two rows an unknown parent gives code 4 and a null child name
    // gives code 1.
    const Case cases[] = {
        {&fixture, u"Browse.MyControl", &forms(), u"System.Windows.Forms.Control", 0, 1},
        {&forms(), u"System.Windows.Forms.Control", &fixture, u"Browse.MyControl", 0, 0},
        {&fixture, u"Browse.Derived", &fixture, u"Browse.Members", 0, 1},
        {&fixture, u"Browse.Derived", &qltest::mscorlib(), u"System.IDisposable", 0, 1},
        {&fixture, u"Browse.IDiamond", &fixture, u"Browse.IBase", 0, 1},
        {&fixture, u"Browse.Point", &qltest::mscorlib(), u"System.Object", 0, 1},
        {&fixture, u"Browse.Members", &fixture, u"Browse.Members", 0, 1},
        {&fixture, u"Browse.Members", &fixture, u"Browse.Missing", 4, -1},
        {&fixture, nullptr, &fixture, u"Browse.Members", 1, -1},
    };
    for (const auto& c : cases) {
        // The last row has a null type name, so a placeholder text stands in for it in the trace.
        SCOPED_TRACE(qltest::u8(c.childType ? c.childType : u"(null)"));
        // Reset for each row to -1, which is neither answer. The two failing rows expect -1 back,
        // so they prove that a failed call leaves the result unwritten.
        std::int32_t inherits = -1;
        EXPECT_EQ(
            table.DNClassInheritsFrom(c.child->get(), c.childType, c.parent->get(), c.parentType, &inherits),
            c.code);
        EXPECT_EQ(inherits, c.inherits);
    }
    EXPECT_EQ(table.DNClassInheritsFrom(nullptr, u"X", fixture.get(), u"Browse.Members", nullptr), 1);
    // Both type names are valid here, so the null result pointer alone accounts for code 1.
    EXPECT_EQ(table.DNClassInheritsFrom(fixture.get(), u"Browse.Derived", fixture.get(), u"Browse.Members",
                                        nullptr),
              1);
}

TEST(IconForType, AnImageFromTheAttributeOrBesideTheTypeOrNone) {
    const auto& table = qltest::defaultTable();
    qltest::HostAssembly icons(u"BrowseIcons", qltest::u16(QL_ICONS_DLL));
    LStrHandle error = nullptr;
    struct Case {
        const char16_t* type;
        bool hasIcon;
    };
    // This platform's Windows Forms carries no default control image, so a type without one gets none.
    for (const Case& c :
         {Case{u"Icons.Painted", true}, Case{u"Icons.Attributed", true}, Case{u"Icons.Plain", false}}) {
        SCOPED_TRACE(qltest::u8(c.type));
        // A non-null marker: for Icons.Plain the entry has to store null itself, since an
        // untouched variable would still compare as having an icon.
        HICON icon = reinterpret_cast<HICON>(0x1);
        ASSERT_EQ(table.DNGetIconForType(icons.get(), c.type, &icon, &error), 0) << qltest::textOf(error);
        EXPECT_EQ(icon != nullptr, c.hasIcon); // the host owns it from here
    }
    HICON icon = reinterpret_cast<HICON>(0x1);
    EXPECT_EQ(table.DNGetIconForType(icons.get(), u"Icons.Missing", &icon, &error), 4);
    // An unknown type differs from a type without an icon: the call fails with 4 and the caller's
    // variable keeps its old value.
    EXPECT_EQ(icon, reinterpret_cast<HICON>(0x1));
    // The same error handle goes into the next call, so each failure below is followed by its own
    // dispose.
    qltest::dispose(error);
    qltest::HostAssembly unknown(u"No.Such.Assembly", u"/nowhere/x.dll");
    EXPECT_EQ(table.DNGetIconForType(unknown.get(), u"X", &icon, &error), 1589);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test and the rest of the message may vary.
    EXPECT_EQ(qltest::textOf(error).rfind("loading the assembly from path /nowhere/x.dll", 0), 0u)
        << qltest::textOf(error);
    qltest::dispose(error);
    EXPECT_EQ(table.DNGetIconForType(icons.get(), u"Icons.Painted", nullptr, &error), 1);
    qltest::dispose(error);
}

} // namespace
