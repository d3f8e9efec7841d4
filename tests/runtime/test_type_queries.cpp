// Questions about objects held by handle: their run-time type, down-casts, and their COM identity.
#include "ObjectCalls.h"

#include "platform/Utf.h"

#include <gtest/gtest.h>

using namespace qltest;

namespace {

// A null name becomes "(null)", because building a std::u16string from a null pointer is
// undefined. A missing name then shows up as an ordinary mismatch in the comparison.
std::string text(const char16_t* value) {
    return value ? u8(std::u16string(value)) : "(null)";
}

// The record is used for two queries in a row. The second object is created through an
// interface-typed result, so the test can tell the declared type from the run-time one.
TEST(TypeInfoForObject, DescribesTheRunTimeType) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    LStrHandle error = nullptr;
    const std::int32_t widget = newWidget();
    QLTypeInfo info{};
    ASSERT_EQ(table.DNGetTypeInfoForObject(widget, &info, &error), 0) << textOf(error);
    EXPECT_EQ(text(info.typeName), "Runtime.Widget");
    // rfind with position 0 can match only at the very beginning, so this is a starts-with check.
    // The version number and whatever follows it are left open.
    EXPECT_EQ(text(info.assemblyName).rfind("RuntimeFixture, Version=", 0), 0u) << text(info.assemblyName);
    // Freeing also nulls the name in the record, which the next check relies on, and the same
    // record is then filled again below.
    EXPECT_EQ(table.DNFreeQLTypeInfo(&info), 0);
    EXPECT_EQ(info.typeName, nullptr);
    EXPECT_EQ(table.DNFreeQLTypeInfo(nullptr), 0);

    // Declared as an interface, described as what it is.
    std::vector<Param> make{{&runtimeFixture(), u"Runtime.IDerived"}};
    // The first Param names the declared result type, here the interface, and after the call its
    // id refers to the object that was made.
    ASSERT_EQ(invokeMethod(kStatic, u"Runtime.Implementation", 0, u"Make", make).code, 0);
    ASSERT_EQ(table.DNGetTypeInfoForObject(make[0].id, &info, &error), 0) << textOf(error);
    EXPECT_EQ(text(info.typeName), "Runtime.Implementation");
    table.DNFreeQLTypeInfo(&info);
    release(make[0].id);
    release(widget);
    leaks.expectNoLeaks();
}

TEST(TypeInfoForObject, RefusesAbstractTypesNoObjectAndStaleIds) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    std::vector<Param> make{{&corlib(), u"System.Object"}};
    ASSERT_EQ(invokeMethod(kStatic, u"Runtime.ServiceProxy", 0, u"Make", make).code, 0);
    const std::int32_t proxy = make[0].id;
    // Taken before the loop, because the case list is built from plain ids.
    const std::int32_t stale = staleId();
    struct Case {
        const char* name;
        std::int32_t id;
        std::string start;
    };
    for (const Case& c :
         {Case{"a proxy of an abstract class", proxy,
               "Type of object was returned as Runtime.AbstractService, which is an abstract type."},
          Case{"object id 0", 0, "There is no object whose type could be described"},
          Case{"a stale id", stale, "TARGET handle: 0x"}}) {
        SCOPED_TRACE(c.name);
        QLTypeInfo info{};
        // 77 is a marker that a refused call must leave in place. Together with the null typeName
        // it shows that nothing was written into the record.
        info.arrayRank = 77;
        // Each case starts with a null error and disposes of it at the end of its round, so the
        // text checked below belongs to this case alone.
        LStrHandle error = nullptr;
        EXPECT_EQ(table.DNGetTypeInfoForObject(c.id, &info, &error), 1172);
        // The expected text may stand anywhere in the message, since find is compared with npos
        // rather than with 0.
        EXPECT_NE(textOf(error).find(c.start), std::string::npos) << textOf(error);
        EXPECT_EQ(info.arrayRank, 77) << "the record is left untouched";
        EXPECT_EQ(info.typeName, nullptr);
        dispose(error);
    }
    LStrHandle error = nullptr;
    EXPECT_EQ(table.DNGetTypeInfoForObject(proxy, nullptr, &error), 1172);
    dispose(error);
    release(proxy);
    leaks.expectNoLeaks();
}

// Separates a negative answer from a failed question. An unrelated type or object id 0 gives code
// 0 with ok 0, while an unknown type name or a stale id gives a non-zero code and no answer.
TEST(IsDownCastOK, AnswersForClassesBasesAndInterfaces) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    const std::int32_t widget = newWidget();
    std::vector<Param> make{{&runtimeFixture(), u"Runtime.IDerived"}};
    ASSERT_EQ(invokeMethod(kStatic, u"Runtime.Implementation", 0, u"Make", make).code, 0);
    const std::int32_t implementation = make[0].id;
    struct Case {
        std::int32_t id;
        HostAssembly* assembly;
        const char16_t* type;
        std::int32_t code, ok;
    };
    // The last two columns are the returned code and the value expected in ok. A row with a
    // non-zero code expects -1, the value ok starts with. For example, Runtime.Missing gives code
    // 4 and leaves ok at -1.
    const Case cases[] = {
        {widget, &runtimeFixture(), u"Runtime.Widget", 0, 1},
        {widget, &runtimeFixture(), u"Runtime.WidgetBase", 0, 1},
        {widget, &corlib(), u"System.Object", 0, 1},
        {widget, &runtimeFixture(), u"Runtime.IDerived", 0, 0},
        {implementation, &runtimeFixture(), u"Runtime.IRoot", 0, 1},
        {implementation, &runtimeFixture(), u"Runtime.Widget", 0, 0},
        {0, &runtimeFixture(), u"Runtime.Widget", 0, 0},
        {widget, &runtimeFixture(), u"Runtime.Missing", 4, -1},
        {staleId(), &runtimeFixture(), u"Runtime.Widget", 1172, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.type));
        // Neither possible answer is -1, so a call that never wrote ok cannot be mistaken for a
        // yes or a no.
        std::int32_t ok = -1;
        LStrHandle error = nullptr;
        EXPECT_EQ(table.DNIsDownCastOK(c.id, c.assembly->get(), c.type, &ok, &error), c.code)
            << textOf(error);
        EXPECT_EQ(ok, c.ok);
        dispose(error);
    }
    // The down-cast itself would succeed, as the first row shows, so the missing output is what
    // gets refused. The error pointer is null too, and the code still has to come back.
    EXPECT_EQ(table.DNIsDownCastOK(widget, runtimeFixture().get(), u"Runtime.Widget", nullptr, nullptr),
              1172);
    release(widget);
    release(implementation);
    leaks.expectNoLeaks();
}

TEST(ComIdentity, RoundTripsToTheSameObjectInNewHandles) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    const std::int32_t widget = newWidget();
    LStrHandle error = nullptr;
    IUnknown* unknown = nullptr;
    // The pointer comes with a COM reference of its own, which has to be given back through
    // Release below.
    ASSERT_EQ(table.DNGetIUnknownForObject(widget, &unknown, &error), 0) << textOf(error);
    ASSERT_NE(unknown, nullptr);
    std::int32_t first = 0, second = 0;
    ASSERT_EQ(table.DNGetObjectForIUnknown(unknown, &first, &error), 0) << textOf(error);
    ASSERT_EQ(table.DNGetObjectForIUnknown(unknown, &second, &error), 0) << textOf(error);
    EXPECT_NE(first, second) << "each call makes a new handle";
    {
        InDefaultDomain again;
        // The ids differ by design, so identity is checked on the objects the handles lead to.
        EXPECT_EQ(ql::ObjectId(first).Target(), ql::ObjectId(widget).Target());
        EXPECT_EQ(ql::ObjectId(second).Target(), ql::ObjectId(widget).Target());
    }
    // The COM identity of the same object is the same pointer.
    IUnknown* again = nullptr;
    // Asked through the first new handle instead of the widget's own, so equal pointers mean that
    // the identity belongs to the object and not to the handle.
    ASSERT_EQ(table.DNGetIUnknownForObject(first, &again, &error), 0) << textOf(error);
    EXPECT_EQ(again, unknown);
    // Two successful DNGetIUnknownForObject calls mean two references, even though both pointers
    // are equal, so Release is called twice.
    again->lpVtbl->Release(again);
    unknown->lpVtbl->Release(unknown);
    // Three handles lead to one object, and each needs a release of its own before the leak check.
    for (std::int32_t id : {first, second, widget})
        release(id);
    leaks.expectNoLeaks();
}

TEST(ComIdentity, RefusesNoObjectNullPointersAndMissingOutputs) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    const std::int32_t widget = newWidget();
    LStrHandle error = nullptr;
    // An address that is never dereferenced. It only has to survive the refused calls, and a null
    // here could not show whether the output had been overwritten with null.
    IUnknown* unknown = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(table.DNGetIUnknownForObject(0, &unknown, &error), 1172);
    EXPECT_NE(textOf(error).find("System.ArgumentNullException"), std::string::npos) << textOf(error);
    EXPECT_EQ(unknown, reinterpret_cast<IUnknown*>(0x1));
    EXPECT_EQ(table.DNGetIUnknownForObject(staleId(), &unknown, &error), 1172);
    EXPECT_EQ(table.DNGetIUnknownForObject(widget, nullptr, &error), 1172);
    // A marker like the pointer above: the refused call must leave the 5 alone.
    std::int32_t id = 5;
    EXPECT_EQ(table.DNGetObjectForIUnknown(nullptr, &id, &error), 1172);
    EXPECT_EQ(id, 5);
    // A real pointer replaces the marker, so in the next call the output is the only thing
    // missing. Its reference is released right after that.
    ASSERT_EQ(table.DNGetIUnknownForObject(widget, &unknown, &error), 0);
    EXPECT_EQ(table.DNGetObjectForIUnknown(unknown, nullptr, &error), 1172);
    unknown->lpVtbl->Release(unknown);
    dispose(error);
    release(widget);
    leaks.expectNoLeaks();
}

} // namespace
