// Properties and fields, static and instance: what a read hands back, what happens to the value slot's
// incoming handle, and which lookups fail with 1058.
#include "ObjectCalls.h"

#include <gtest/gtest.h>

using namespace qltest;

namespace {

// The slot is passed by reference because the call may overwrite it: a read puts a new handle
// there, and the tests compare it with the one they sent in.
Reply property(std::int32_t kind, std::int32_t target, const char16_t* name, std::int32_t& value,
               const char16_t* type, bool get) {
    return invokeProperty(kind, u"Runtime.Widget", target, name, value, corlib(), type, get);
}

TEST(InvokeProperty, InstancePropertiesReadAndWrite) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t widget = newWidget();
    std::int32_t value = intHandle(12);
    // Kept apart from value, since the read below replaces the slot and this copy is then the only
    // way left to reach the first handle.
    const std::int32_t written = value;
    Reply r = property(kInstance, widget, u"Count", value, u"System.Int32", false);
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(value, written) << "a set leaves the slot";
    // A read overwrites the slot and leaves the incoming handle to the host.
    r = property(kInstance, widget, u"Count", value, u"System.Int32", true);
    ASSERT_EQ(r.code, 0) << r.text;
    // A new handle, even though the number read is the 12 that was written.
    EXPECT_NE(value, written);
    EXPECT_EQ(show(value), "System.Int32: 12");
    EXPECT_TRUE(isLive(written));
    // After the read the host owns three handles: the new value, the one it wrote and the widget.
    // Missing one would fail the leak check.
    for (std::int32_t id : {value, written, widget})
        release(id);
    leaks.expectNoLeaks();
}

TEST(InvokeProperty, StaticPropertiesGoByNameAndAReadReleasesTheSlot) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    std::int32_t value = textHandle(u"hi");
    const std::int32_t written = value;
    Reply r = property(kStatic, 0, u"Greeting", value, u"System.String", false);
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(value, written);
    // The static kind never uses the property type (it must still resolve).
    r = property(kStatic, 0, u"Greeting", value, u"System.Int32", true);
    ASSERT_EQ(r.code, 0) << r.text;
    // Here the static kind parts from the instance kind, where the incoming handle stays alive. So
    // only value is released below; releasing written as well would be a second release.
    EXPECT_FALSE(isLive(written)) << "a static read releases the incoming handle";
    EXPECT_EQ(show(value), "System.String: hi");
    release(value);
    leaks.expectNoLeaks();
}

TEST(InvokeProperty, FailuresAndTheirCodes) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t widget = newWidget();
    // start must be the beginning of the error text and has may stand anywhere in it. An empty
    // string matches every text, so such cases check only the code and the slot.
    struct Case {
        const char* name;
        std::int32_t kind, target;
        const char16_t* property;
        const char16_t* type;
        bool get;
        std::int32_t code;
        std::string start, has;
    };
    // For an instance, 1058 means that no property fits the name, the declared type and the lack
    // of an index; 1172 means that the access itself raised. The static kind answers 1172 even for
    // an unknown name, and a property type that does not resolve ends earlier with 4.
    const std::vector<Case> cases{
        {"an indexed property", kInstance, widget, u"Item", u"System.String", true, 1058,
         "Error accessing property Runtime.Widget.Item", ""},
        {"another declared type", kInstance, widget, u"Count", u"System.Int64", true, 1058,
         "Error accessing property Runtime.Widget.Count", ""},
        {"no such property", kInstance, widget, u"Missing", u"System.Int32", true, 1058, "", ""},
        {"no such static property", kStatic, 0, u"Missing", u"System.Int32", true, 1172,
         "Error accessing static property Runtime.Widget.Missing", "System.MissingMethodException"},
        {"the static getter throws", kStatic, 0, u"Refusing", u"System.Int32", true, 1172,
         "Error accessing static property Runtime.Widget.Refusing", "property refused"},
        {"object id 0 as target", kInstance, 0, u"Count", u"System.Int32", true, 1172,
         "Error accessing property Runtime.Widget.Count", ""},
        {"a property type that is missing", kInstance, widget, u"Count", u"No.Such", true, 4, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh handle for each case, so one case cannot spoil the slot of the next.
        std::int32_t value = intHandle(1);
        const std::int32_t incoming = value;
        Reply r = property(c.kind, c.target, c.property, value, c.type, c.get);
        EXPECT_EQ(r.code, c.code);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(r.text.rfind(c.start, 0), 0u) << r.text;
        EXPECT_NE(r.text.find(c.has), std::string::npos) << r.text;
        // A failed access leaves the slot as it was and its handle alive, static reads included:
        // the release that goes with a static read happens only on success. The test can therefore
        // release the handle itself.
        EXPECT_EQ(value, incoming);
        EXPECT_TRUE(isLive(incoming));
        release(incoming);
    }
    LStrHandle error = nullptr;
    // Calls the table directly because the helper takes the slot by reference and could not pass a
    // null one. The widget, property and type are all good, so only the null slot can cause the
    // error.
    EXPECT_EQ(defaultTable().DNInvokeProperty(kInstance, runtimeFixture().get(), u"Runtime.Widget", widget,
                                              u"Count", nullptr, corlib().get(), u"System.Int32", 1, &error),
              1172);
    EXPECT_NE(textOf(error).find("pParam"), std::string::npos) << textOf(error);
    dispose(error);
    release(widget);
    leaks.expectNoLeaks();
}

TEST(GetSetField, FieldsOfTheClassAndItsBases) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t widget = newWidget();
    struct Case {
        const char* name;
        std::int32_t kind, target;
        const char16_t* field;
        std::int32_t set;
        std::string read;
    };
    // Each case writes its own number, so a read that reached the wrong field would not match.
    // BaseField shows that an instance lookup goes on to the base class.
    const std::vector<Case> cases{
        {"an instance field", kInstance, widget, u"Level", 4, "System.Int32: 4"},
        {"an inherited instance field", kInstance, widget, u"BaseField", 8, "System.Int32: 8"},
        {"a static field of the class", kStatic, 0, u"StaticLevel", 11, "System.Int32: 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t value = intHandle(c.set);
        const std::int32_t written = value;
        // The write comes first and leaves the slot alone; the read then starts with the written
        // handle still in it.
        Reply r = getSetField(c.kind, u"Runtime.Widget", c.target, c.field, value, false);
        ASSERT_EQ(r.code, 0) << r.text;
        EXPECT_EQ(value, written);
        r = getSetField(c.kind, u"Runtime.Widget", c.target, c.field, value, true);
        ASSERT_EQ(r.code, 0) << r.text;
        EXPECT_EQ(show(value), c.read);
        EXPECT_TRUE(isLive(written)) << "a field read overwrites the slot without releasing it";
        // Two handles exist by now, the one read and the one written, and the host has to release
        // both.
        release(value);
        release(written);
    }
    release(widget);
    leaks.expectNoLeaks();
}

TEST(GetSetField, FailuresAndTheirCodes) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t widget = newWidget();
    // No case expects success. The start of the text tells static from instance access and names
    // the class asked for, even where the field belongs to a base.
    struct Case {
        const char* name;
        std::int32_t kind, target;
        const char16_t* field;
        bool get;
        std::int32_t code;
        std::string start;
    };
    // 1058 comes from the field lookup, 1172 from an access that raised after it. Level exists, so
    // with a null target or a text to store the lookup succeeds and the access fails.
    const std::vector<Case> cases{
        // The static access would search the bases; the lookup before it does not.
        {"a static field of a base class", kStatic, 0, u"BaseStatic", true, 1058,
         "Error accessing static field Runtime.Widget.BaseStatic"},
        {"no such field", kInstance, widget, u"Missing", true, 1058,
         "Error accessing field Runtime.Widget.Missing"},
        {"object id 0 as target", kInstance, 0, u"Level", true, 1172,
         "Error accessing field Runtime.Widget.Level"},
        {"a value of the wrong type", kInstance, widget, u"Level", false, 1172,
         "Error accessing field Runtime.Widget.Level"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A text on purpose: Level holds an Int32, so writing this handle must fail. The three
        // read cases only carry it along to see that the slot is kept.
        std::int32_t value = textHandle(u"not a number");
        const std::int32_t incoming = value;
        Reply r = getSetField(c.kind, u"Runtime.Widget", c.target, c.field, value, c.get);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.text.rfind(c.start, 0), 0u) << r.text;
        // Failed reads and writes alike leave the incoming handle in the slot, and releasing it
        // below relies on its still being alive.
        EXPECT_EQ(value, incoming);
        release(incoming);
    }
    release(widget);
    leaks.expectNoLeaks();
}

} // namespace
