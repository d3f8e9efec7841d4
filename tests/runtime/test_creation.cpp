// Creating objects for the host: constructors chosen by their arguments, out arguments, the instance slot,
// and what a failed creation leaves behind.
#include "ObjectCalls.h"

#include <gtest/gtest.h>

using namespace qltest;

namespace {

// Each case creates an object and then asks it through Describe which constructor ran and with
// what value. The leak check starts before any handle is made, so each one the cases create has to
// be released before the end.
TEST(CreateInstance, ChoosesTheConstructorByItsArguments) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    struct Case {
        const char* name;
        const char16_t* type;
        std::vector<std::int32_t> ids;
        std::string describe;
    };
    std::vector<Case> cases;
    cases.push_back({"no arguments", u"Runtime.Widget", {}, "plain:0"});
    // The 7 must come back in "counted:7", which shows both the constructor chosen and the value
    // passed.
    cases.push_back({"an Int32", u"Runtime.Widget", {intHandle(7)}, "counted:7"});
    cases.push_back({"object id 0 passes null", u"Runtime.Holder", {0}, "null"});
    cases.push_back(
        {"an argument only assignable to the parameter", u"Runtime.Holder", {intHandle(3)}, "Int32=3"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int32_t> flags(c.ids.size(), 0);
        // The call works on a copy, so c.ids keeps the original handles for the comparison and for
        // the release at the end.
        std::vector<std::int32_t> ids = c.ids;
        std::int32_t instance = 0;
        Reply r = createInstance(c.type, flags, ids, &instance);
        ASSERT_EQ(r.code, 0) << r.text;
        EXPECT_EQ(ids, c.ids) << "arguments without the out bit keep their ids";
        // The first entry describes the return value. Describe takes no arguments, so it is the
        // only one, and the call puts the result's handle in its id.
        std::vector<Param> call{{&corlib(), u"System.String"}};
        Reply described = invokeMethod(kInstance, c.type, instance, u"Describe", call);
        ASSERT_EQ(described.code, 0) << described.text;
        // show puts the type name before the value, so the Int32 case reads "System.String:
        // counted:7".
        EXPECT_EQ(show(call[0].id), "System.String: " + c.describe);
        for (std::int32_t id : {instance, call[0].id})
            release(id);
        for (std::int32_t id : c.ids)
            if (id) release(id);
    }
    leaks.expectNoLeaks();
}

TEST(CreateInstance, OutArgumentsComeBackAsNewHandles) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    {
        // Widget(string name, out int length)
        std::int32_t name = textHandle(u"abcd");
        std::int32_t incoming = intHandle(-1);
        // Only the second argument carries the out bit, so name must keep its id while incoming is
        // replaced.
        std::vector<std::int32_t> ids{name, incoming}, flags{0, kOut};
        std::int32_t instance = 0;
        Reply r = createInstance(u"Runtime.Widget", flags, ids, &instance);
        ASSERT_EQ(r.code, 0) << r.text;
        EXPECT_EQ(ids[0], name);
        EXPECT_NE(ids[1], incoming);
        EXPECT_FALSE(isLive(incoming)) << "the incoming out handle is released";
        // "abcd" has four characters, so the -1 that went in comes back as 4.
        EXPECT_EQ(show(ids[1]), "System.Int32: 4");
        // incoming is left out because the call has already released it; the handle that took its
        // place is released instead.
        for (std::int32_t id : {name, ids[1], instance})
            release(id);
    }
    {
        // Widget(ref string name): the same object left in place still comes back in a new handle.
        std::int32_t name = textHandle(u"abc");
        // The out bit is the same for a ref parameter as for an out one: here the incoming text is
        // used and the slot still gets a new handle.
        std::vector<std::int32_t> ids{name}, flags{kOut};
        std::int32_t instance = 0;
        ASSERT_EQ(createInstance(u"Runtime.Widget", flags, ids, &instance).code, 0);
        EXPECT_NE(ids[0], name);
        EXPECT_FALSE(isLive(name));
        EXPECT_EQ(show(ids[0]), "System.String: ABC");
        release(ids[0]);
        release(instance);
    }
    leaks.expectNoLeaks();
}

TEST(CreateInstance, TheInstanceSlotIsReplacedOrAbsent) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    std::vector<std::int32_t> none;
    std::int32_t incoming = intHandle(1);
    // The slot goes in holding a live handle, and the separate copy in incoming is what allows its
    // fate to be checked after the slot is overwritten.
    std::int32_t instance = incoming;
    ASSERT_EQ(createInstance(u"Runtime.Widget", none, none, &instance).code, 0);
    EXPECT_NE(instance, incoming);
    EXPECT_FALSE(isLive(incoming)) << "the incoming instance handle is released";
    EXPECT_EQ(show(instance), "Runtime.Widget: Runtime.Widget");
    release(instance);

    // Without an instance pointer the object is made and no handle for it.
    const std::int32_t created = widgetStatic("Created");
    // A second check that starts here covers this one creation alone, so a handle made for the
    // unwanted instance cannot be mistaken for one from above.
    HandleLeakCheck noHandle;
    ASSERT_EQ(createInstance(u"Runtime.Widget", none, none, nullptr).code, 0);
    EXPECT_EQ(widgetStatic("Created"), created + 1);
    noHandle.expectNoLeaks();
    leaks.expectNoLeaks();
}

// Runs creations that fail for different reasons and checks that the argument ids and the instance
// slot come out exactly as they went in, with their handles still live. Failures while creating
// give 1172, while a class that cannot be found gives 4 and a null class name gives 1.
TEST(CreateInstance, FailuresLeaveTheHostsIdsAsTheyWere) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::string assembly = "Runtime.Widget, RuntimeFixture, Version=0.0.0.0, Culture=neutral, "
                                 "PublicKeyToken=null";
    struct Case {
        const char* name;
        const char16_t* type;
        std::vector<std::int32_t> ids;
        std::int32_t code;
        std::string textStart; // the text begins so
        std::string textHas;   // and holds this
    };
    // These three ids are made once, outside the cases. The live ones are released only after the
    // loop, as each case checks that its arguments survived.
    const std::int32_t refuse = handleOf(ql::mono::boxBool(true));
    const std::int32_t stale = staleId();
    const std::int32_t text = textHandle(u"x");
    const std::vector<Case> cases{
        {"the constructor throws",
         u"Runtime.Widget",
         {refuse},
         1172,
         "Error creating instance of Widget in assembly " + assembly,
         "constructor refused"},
        {"no constructor takes the arguments",
         u"Runtime.Widget",
         {text, text, text},
         1172,
         "Error creating instance of Widget in assembly " + assembly,
         "System.MissingMethodException"},
        {"an abstract class",
         u"Runtime.Shape",
         {},
         1172,
         "Error creating instance of Shape in assembly ",
         ""},
        {"a stale argument",
         u"Runtime.Widget",
         {stale},
         1172,
         "Error creating instance of Widget",
         "TARGET handle: 0x"},
        {"a missing class", u"Runtime.Missing", {}, 4, "", ""},
        {"a null class name", nullptr, {}, 1, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every argument carries the out bit, the setting under which a successful call would
        // replace and release the handles, so keeping them is a real test of the failure path.
        std::vector<std::int32_t> ids = c.ids, flags(c.ids.size(), kOut);
        // A live handle goes into the instance slot for the same reason: success would have
        // released it.
        std::int32_t instance = intHandle(5);
        const std::int32_t incoming = instance;
        Reply r = createInstance(c.type, flags, ids, &instance);
        EXPECT_EQ(r.code, c.code);
        // rfind with position 0 can only match at the very start, so this is a prefix test.
        EXPECT_EQ(r.text.rfind(c.textStart, 0), 0u) << r.text;
        EXPECT_NE(r.text.find(c.textHas), std::string::npos) << r.text;
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(instance, incoming);
        EXPECT_TRUE(isLive(incoming));
        for (std::int32_t id : c.ids) {
            // The stale id was not live before the call either, so only the others can be checked.
            if (id != stale) {
                EXPECT_TRUE(isLive(id));
            }
        }
        release(instance);
    }
    release(refuse);
    release(text);
    leaks.expectNoLeaks();
}

// With a count of 0 both array pointers may be null, and so may the error pointer. With a count of
// 1 a null data array is refused by name, and a negative count is refused before it can be used as
// a length.
TEST(CreateInstance, ReadsNoArrayWithoutArgumentsAndRefusesMissingOnes) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    std::int32_t instance = 0;
    ASSERT_EQ(table.DNCreateInstanceInDomain(1, runtimeFixture().get(), u"Runtime.Widget", 0, nullptr,
                                             nullptr, &instance, nullptr),
              0);
    EXPECT_NE(instance, 0);
    release(instance);

    LStrHandle error = nullptr;
    std::int32_t flags[1] = {0};
    // The flags array is valid, so the missing data array is the only thing wrong with this call.
    EXPECT_EQ(table.DNCreateInstanceInDomain(0, runtimeFixture().get(), u"Runtime.Widget", 1, flags, nullptr,
                                             nullptr, &error),
              1172);
    EXPECT_NE(textOf(error).find("paramDataArray"), std::string::npos) << textOf(error);
    // Both arrays are given this time, leaving the count of -1 as the only fault. The error handle
    // from the call before is passed in again and disposed once, after the last use.
    EXPECT_EQ(table.DNCreateInstanceInDomain(0, runtimeFixture().get(), u"Runtime.Widget", -1, flags, flags,
                                             nullptr, &error),
              1172);
    EXPECT_NE(textOf(error).find("numParams"), std::string::npos) << textOf(error);
    dispose(error);
    // A null assembly is answered with 1, as a null class name is, and here without an error
    // pointer to write to.
    EXPECT_EQ(
        table.DNCreateInstanceInDomain(0, nullptr, u"Runtime.Widget", 0, nullptr, nullptr, nullptr, nullptr),
        1);
    leaks.expectNoLeaks();
}

} // namespace

namespace {

// Creates a control, confirms that it has no window yet, then makes it create one so that code
// attached to that event runs once under the leak check.
TEST(CreateInstance, AControlComesBackAtOnceWithItsHookAttached) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    HostAssembly forms(
        u"System.Windows.Forms, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    std::int32_t instance = 0;
    LStrHandle error = nullptr;
    ASSERT_EQ(defaultTable().DNCreateInstanceInDomain(0, forms.get(), u"System.Windows.Forms.Control", 0,
                                                      nullptr, nullptr, &instance, &error),
              0)
        << textOf(error);
    ASSERT_NE(instance, 0);
    // No window yet; making one runs the hook, which finds no client site and leaves the control alone.
    QLAssembly* assemblies[1] = {corlib().get()};
    const char16_t* types[1] = {u"System.Boolean"};
    std::int32_t flags[1] = {0}, ids[1] = {0};
    ASSERT_EQ(defaultTable().DNInvokeProperty(kInstance, forms.get(), u"System.Windows.Forms.Control",
                                              instance, u"IsHandleCreated", &ids[0], corlib().get(),
                                              u"System.Boolean", 1, &error),
              0)
        << textOf(error);
    // False shows that creation itself did not force a window into being.
    EXPECT_EQ(show(ids[0]), "System.Boolean: False");
    release(ids[0]);
    // The slot is cleared after the release, so the next call does not receive a dead handle.
    ids[0] = 0;
    types[0] = u"System.Void";
    // The count of 1 covers the return slot alone: even a void method without arguments passes
    // arrays of length one.
    ASSERT_EQ(defaultTable().DNInvokeMethod(kInstance, forms.get(), u"System.Windows.Forms.Control", instance,
                                            u"CreateControl", 1, assemblies, types, flags, ids, &error),
              0)
        << textOf(error);
    EXPECT_EQ(defaultTable().DNCloseInstance(instance, 1), 0);
    leaks.expectNoLeaks();
}

} // namespace
