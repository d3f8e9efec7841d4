// Method calls: static and instance, the return slot and out arguments, the base-interface search, and the
// errors with their codes and texts.
#include "ObjectCalls.h"

#include <gtest/gtest.h>

using namespace qltest;

namespace {

// Builds the entry for position 0 of the parameter array, the return slot. With the default id of
// 0 nothing is handed in; a nonzero id is a handle the call releases when it succeeds and leaves
// alone when it fails. The type is looked up in corlib, so a return type from another assembly
// needs the assembly field replaced afterwards.
Param ret(const char16_t* type, std::int32_t id = 0) {
    return {&corlib(), type, 0, id};
}
// Builds the entry for an argument, from position 1 on. With flags 0 the id is only read and stays
// the caller's; with kOut the call writes a new handle over it. An id of 0 passes null.
Param arg(const char16_t* type, std::int32_t id, std::int32_t flags = 0) {
    return {&corlib(), type, flags, id};
}

// Each case runs one successful call and checks who owns which handle afterwards: the return
// slot's old handle is gone and its new one belongs to the test, while argument handles are still
// the test's own.
TEST(InvokeMethod, StaticAndInstanceCallsHandBackTheirResult) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t widget = newWidget();
    // Shared by several cases, which works only because a call does not release plain arguments.
    // The expected results follow from these two: Max gives 7, Twice of seven gives 14 and Add
    // gives 3 + 7 = 10.
    const std::int32_t three = intHandle(3), seven = intHandle(7);
    struct Case {
        const char* name;
        std::int32_t kind, target;
        const char16_t* method;
        std::vector<Param> params;
        std::string result;
    };
    std::vector<Case> cases{
        {"static, two arguments",
         kStatic,
         0,
         u"Max",
         {ret(u"System.Int32"), arg(u"System.Int32", three), arg(u"System.Int32", seven)},
         "System.Int32: 7"},
        {"static, the target is not read",
         kStatic,
         12345,
         u"Twice",
         {ret(u"System.Int32"), arg(u"System.Int32", seven)},
         "System.Int32: 14"},
        {"instance",
         kInstance,
         widget,
         u"Add",
         {ret(u"System.Int32"), arg(u"System.Int32", three), arg(u"System.Int32", seven)},
         "System.Int32: 10"},
        {"no parameters: n is 1",
         kInstance,
         widget,
         u"Describe",
         {ret(u"System.String")},
         "System.String: plain:0"},
        {"a null argument",
         kStatic,
         0,
         u"Echo",
         {ret(u"System.String"), arg(u"System.Object", 0)},
         "System.String: null"},
        {"an argument only assignable to the parameter",
         kStatic,
         0,
         u"Echo",
         {ret(u"System.String"), arg(u"System.Object", seven)},
         "System.String: Int32=7"},
        {"a void method", kInstance, widget, u"Nothing", {ret(u"System.Void")}, "null"},
        {"a null result", kInstance, widget, u"NullResult", {ret(u"System.Object")}, "null"},
        {"an overload by parameter type",
         kInstance,
         widget,
         u"Overload",
         {ret(u"System.Int32"), arg(u"System.String", 0)},
         "System.Int32: 2"},
    };
    // Taken by non-const reference because the call writes the result's id into the case's own
    // params.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since a successful call uses it up. The value 99 is no case's
        // expected result, so a slot left unwritten would show up as a mismatch.
        const std::int32_t incoming = intHandle(99);
        c.params[0].id = incoming;
        Reply r = invokeMethod(c.kind, u"Runtime.Widget", c.target, c.method, c.params);
        ASSERT_EQ(r.code, 0) << r.text;
        // For a void method or a null result the slot must come back as 0, shown as "null", and
        // not keep the incoming id. That incoming handle is released in these cases too.
        EXPECT_EQ(show(c.params[0].id), c.result);
        EXPECT_FALSE(isLive(incoming)) << "the incoming return handle is released";
        for (std::size_t i = 1; i < c.params.size(); ++i)
            EXPECT_TRUE(c.params[i].id == 0 || isLive(c.params[i].id)) << "plain arguments stay the host's";
        if (c.params[0].id) release(c.params[0].id);
    }
    for (std::int32_t id : {widget, three, seven})
        release(id);
    leaks.expectNoLeaks();
}

// A successful call replaces the handle in each kOut position and releases the one that came in,
// so afterwards the test must release the ids found in the array and not the ones it started with.
TEST(InvokeMethod, OutAndRefArgumentsComeBackAsNewHandles) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t widget = newWidget();
    const std::int32_t text = textHandle(u"hello"), head = textHandle(u"?"), tail = intHandle(10);
    // void Split(string text, out string head, ref int tail)
    std::vector<Param> split{ret(u"System.Void"), arg(u"System.String", text),
                             arg(u"System.String&", head, kOut), arg(u"System.Int32&", tail, kOut)};
    // "hello" goes in with tail 10; head comes back as "h" and tail as 14. The ref position
    // therefore carries a value in both directions, through two different handles.
    Reply r = invokeMethod(kInstance, u"Runtime.Widget", widget, u"Split", split);
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(split[0].id, 0);
    EXPECT_EQ(split[1].id, text);
    EXPECT_EQ(show(split[2].id), "System.String: h");
    EXPECT_EQ(show(split[3].id), "System.Int32: 14");
    EXPECT_FALSE(isLive(head));
    EXPECT_FALSE(isLive(tail));
    // Starts at 1 because the void return left slot 0 empty. Position 1 still holds the original
    // text handle; positions 2 and 3 hold the new ones.
    for (std::size_t i = 1; i < split.size(); ++i)
        release(split[i].id);

    // The same incoming id in two out positions is released once; each position gets its own handle.
    const std::int32_t shared = intHandle(0);
    std::vector<Param> pair{ret(u"System.Void"), arg(u"System.Int32&", shared, kOut),
                            arg(u"System.Int32&", shared, kOut)};
    r = invokeMethod(kStatic, u"Runtime.Widget", 0, u"Pair", pair);
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_FALSE(isLive(shared));
    EXPECT_EQ(show(pair[1].id), "System.Int32: 1");
    EXPECT_EQ(show(pair[2].id), "System.Int32: 2");
    release(pair[1].id);
    release(pair[2].id);

    // A by-reference parameter is found only by its by-reference type.
    std::vector<Param> byValue{ret(u"System.Void"), arg(u"System.Int32", 0, kOut),
                               arg(u"System.Int32", 0, kOut)};
    // The kOut flag does not make up for the missing "&" in the type name: the lookup fails with
    // the same code as an unknown method name. All ids are 0 here, so there is nothing to release.
    EXPECT_EQ(invokeMethod(kStatic, u"Runtime.Widget", 0, u"Pair", byValue).code, 1316);
    release(widget);
    leaks.expectNoLeaks();
}

// The calls name the interface IDerived as the type, not the object's class, so a member declared
// on a base interface is found only if the search goes on to those interfaces. Methods and a
// property are both tried.
TEST(InvokeMethod, InterfaceMethodsAreFoundOnBaseInterfaces) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    std::vector<Param> make{ret(u"Runtime.IDerived")};
    // IDerived lives in the fixture assembly, while ret() fills in corlib.
    make[0].assembly = &runtimeFixture();
    ASSERT_EQ(invokeMethod(kStatic, u"Runtime.Implementation", 0, u"Make", make).code, 0);
    const std::int32_t object = make[0].id;
    for (auto [method, result] :
         {std::pair{u"Own", "System.Int32: 1"}, std::pair{u"Inherited", "System.Int32: 2"},
          std::pair{u"Deep", "System.Int32: 3"}}) {
        SCOPED_TRACE(u8(method));
        std::vector<Param> call{ret(u"System.Int32")};
        Reply r = invokeMethod(kInstance, u"Runtime.IDerived", object, method, call);
        ASSERT_EQ(r.code, 0) << r.text;
        EXPECT_EQ(show(call[0].id), result);
        release(call[0].id);
    }
    // Goes in as 0, so there is no old handle to release, and comes back holding the handle of the
    // property's value.
    std::int32_t value = 0;
    Reply r = invokeProperty(kInstance, u"Runtime.IDerived", object, u"Measure", value, corlib(),
                             u"System.Int32", true);
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(show(value), "System.Int32: 7");
    release(value);
    release(object);
    leaks.expectNoLeaks();
}

// The code tells how far a call got: 4 when a parameter type cannot be found, 1316 when no method
// matches, and 1172 when the method was found but the target, an argument or the member itself
// failed. Whatever the code, the caller's ids stay as they were.
TEST(InvokeMethod, FailuresCarryTheirCodeAndTheThreePieces) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t widget = newWidget();
    const std::int32_t stale = staleId();
    struct Case {
        const char* name;
        std::int32_t kind, target;
        const char16_t* method;
        std::vector<Param> params;
        std::int32_t code;
        std::string start, has;
    };
    // The kind takes part in the lookup: Max exists as a static method, yet asking for it as an
    // instance one gives 1316. Passing the widget as a System.Int32 gives 1172 instead, because
    // the declared type finds Twice and only the object behind the handle does not fit. The text
    // says "static method" or "method" according to the kind.
    const std::vector<Case> cases{
        {"no such static method",
         kStatic,
         0,
         u"Missing",
         {ret(u"System.Void")},
         1316,
         "Error calling static method Runtime.Widget.Missing",
         ""},
        {"no such instance method",
         kInstance,
         widget,
         u"Missing",
         {ret(u"System.Void")},
         1316,
         "Error calling method Runtime.Widget.Missing",
         ""},
        {"a static method asked as an instance one",
         kInstance,
         widget,
         u"Max",
         {ret(u"System.Int32"), arg(u"System.Int32", 0), arg(u"System.Int32", 0)},
         1316,
         "Error calling method Runtime.Widget.Max",
         ""},
        {"the member throws",
         kInstance,
         widget,
         u"Refuse",
         {ret(u"System.Int32")},
         1172,
         "Error calling method Runtime.Widget.Refuse",
         "member refused"},
        {"object id 0 as target",
         kInstance,
         0,
         u"Describe",
         {ret(u"System.String")},
         1172,
         "Error calling method Runtime.Widget.Describe",
         "System.ArgumentNullException"},
        {"a stale target",
         kInstance,
         stale,
         u"Describe",
         {ret(u"System.String")},
         1172,
         "Error calling method Runtime.Widget.Describe",
         "TARGET handle: 0x"},
        {"a stale argument",
         kStatic,
         0,
         u"Twice",
         {ret(u"System.Int32"), arg(u"System.Int32", stale)},
         1172,
         "Error calling static method Runtime.Widget.Twice",
         "TARGET handle: 0x"},
        {"a wrong argument type",
         kStatic,
         0,
         u"Twice",
         {ret(u"System.Int32"), arg(u"System.Int32", widget)},
         1172,
         "Error calling static method Runtime.Widget.Twice",
         "System.ArgumentException"},
        {"a parameter type that is missing",
         kStatic,
         0,
         u"Twice",
         {ret(u"System.Int32"), arg(u"No.Such", 0)},
         4,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, so that the ids after the call can be compared with those in the case.
        std::vector<Param> params = c.params;
        // A live handle in the return slot, so that releasing it too early, on a call that then
        // fails, would be noticed.
        params[0].id = intHandle(5);
        Reply r = invokeMethod(c.kind, u"Runtime.Widget", c.target, c.method, params);
        EXPECT_EQ(r.code, c.code);
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        EXPECT_EQ(r.text.rfind(c.start, 0), 0u) << r.text;
        EXPECT_NE(r.text.find(c.has), std::string::npos) << r.text;
        EXPECT_TRUE(isLive(params[0].id)) << "the return slot is untouched";
        for (std::size_t i = 1; i < params.size(); ++i)
            EXPECT_EQ(params[i].id, c.params[i].id);
        // After a failure the incoming handle is still the test's to release.
        release(params[0].id);
    }
    release(widget);
    leaks.expectNoLeaks();
}

// Output handles are checked before the member is invoked, so a bad one cannot leave a call half
// done, with its side effects made and its result lost. The Touched counter shows whether the
// member ran.
TEST(InvokeMethod, AStaleOutputHandleFailsTheCallBeforeTheMemberRuns) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t stale = staleId();
    // A starting value to compare with, not an assumed 0: the counter is static and another test
    // here raises it too.
    const std::int32_t touched = widgetStatic("Touched");
    std::vector<Param> call{ret(u"System.Void", stale)};
    Reply r = invokeMethod(kStatic, u"Runtime.Widget", 0, u"Touch", call);
    EXPECT_EQ(r.code, 1172);
    EXPECT_NE(r.text.find("TARGET handle: 0x"), std::string::npos) << r.text;
    EXPECT_EQ(call[0].id, stale);
    EXPECT_EQ(widgetStatic("Touched"), touched);
    // The same call with an empty slot succeeds and raises the counter by one, so the stale id
    // alone caused the failure above.
    call[0].id = 0;
    ASSERT_EQ(invokeMethod(kStatic, u"Runtime.Widget", 0, u"Touch", call).code, 0);
    EXPECT_EQ(widgetStatic("Touched"), touched + 1);
    leaks.expectNoLeaks();
}

// Calls the function table directly, because the count and the array pointers themselves are under
// test: count 0 with null arrays is valid, while count 1 with null arrays is an error.
TEST(InvokeMethod, WithoutParametersReadsNoArrayAndMakesNoHandle) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t touched = widgetStatic("Touched");
    LStrHandle error = nullptr;
    const auto& table = defaultTable();
    ASSERT_EQ(table.DNInvokeMethod(kStatic, runtimeFixture().get(), u"Runtime.Widget", 0, u"Touch", 0,
                                   nullptr, nullptr, nullptr, nullptr, &error),
              0)
        << textOf(error);
    EXPECT_EQ(widgetStatic("Touched"), touched + 1);
    // A result without a return slot is dropped, not kept in a handle nobody could release.
    const std::int32_t widget = newWidget();
    // Begins once the widget is live, so a handle kept for Describe's string would be the only
    // difference it could find.
    HandleLeakCheck dropped;
    EXPECT_EQ(table.DNInvokeMethod(kInstance, runtimeFixture().get(), u"Runtime.Widget", widget, u"Describe",
                                   0, nullptr, nullptr, nullptr, nullptr, &error),
              0);
    dropped.expectNoLeaks();
    // The count now promises one entry, so the null arrays are refused with an error that names
    // the first of them.
    EXPECT_EQ(table.DNInvokeMethod(kStatic, runtimeFixture().get(), u"Runtime.Widget", 0, u"Touch", 1,
                                   nullptr, nullptr, nullptr, nullptr, &error),
              1172);
    EXPECT_NE(textOf(error).find("paramTypeAssemblies"), std::string::npos) << textOf(error);
    // The error text belongs to the caller and has to be disposed after it is read.
    dispose(error);
    release(widget);
    leaks.expectNoLeaks();
}

} // namespace
