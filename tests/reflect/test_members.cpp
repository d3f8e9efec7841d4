// Members of a class: constructors, methods, properties with fields, and events.
#include "BrowseSupport.h"

#include "platform/Allocators.h"
#include "reflect/DNReflect.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

namespace {

using qltest::text;

// Lists the methods or constructors of one type and frees the list when it goes out of scope.
// Tests that count leaks keep it in an inner block, so that the list is released before
// expectNoLeaks runs.
struct MethodList {
    QLMethList* list = nullptr;
    // Stays -1 until the constructor stores the entry's answer. The constructor does not check
    // that answer, so tests compare it themselves before relying on the list.
    std::int32_t code = -1;
    MethodList(const char16_t* type, bool methods, qltest::HostAssembly& assembly = qltest::browseFixture()) {
        code = qltest::defaultTable().DNListMethodsInClass(assembly.get(), type, &list, methods ? 1 : 0);
    }
    // Runs after a failed listing too, when the list is null; the free entry answers 0 for null as
    // well.
    ~MethodList() { EXPECT_EQ(qltest::defaultTable().DNFreeQLMethList(list), 0); }
    // Returns every overload with the name, in list order. The pointers lead into the list and are
    // valid only while this object lives; a null list gives an empty result.
    std::vector<const QLMethodInfo*> named(const std::string& name) const {
        std::vector<const QLMethodInfo*> found;
        for (int i = 0; list && i < list->numMethods; ++i)
            if (text(list->methods[i]->methodName) == name) found.push_back(list->methods[i]);
        return found;
    }
};

std::vector<int> paramFlags(const QLMethodInfo* method) {
    std::vector<int> flags;
    // Starts at 1 because params[0] describes the return value. A method with numParams 4
    // therefore yields three flags, and one with numParams 1 yields none.
    for (int i = 1; i < method->numParams; ++i)
        flags.push_back(method->params[i]->flags);
    return flags;
}

TEST(Members, MethodsAreTheRuntimesPublicMethodsWithoutAccessorsOperatorsOrGenericDefinitions) {
    qltest::LeakCheck leaks;
    {
        MethodList methods(u"Browse.Members", true);
        ASSERT_EQ(methods.code, 0);
        auto names = qltest::methodNames(methods.list);
        // get_Item and set_Item are expected although other accessors are not: an indexer is shown
        // through its methods and is missing from the property list.
        for (const char* present : {"Void", "Overload", "ByRef", "Arrays", "Optional", "TakesGeneric",
                                    "Static", "Dispose", "get_Item", "set_Item", "ToString", "GetHashCode"})
            EXPECT_NE(std::find(names.begin(), names.end(), present), names.end()) << present;
        for (const char* absent : {"get_ReadOnly", "set_WriteOnly", "op_Addition", "add_Clicked",
                                   "GenericMethod", "Touch", "Members", "MemberwiseClone"})
            EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
        EXPECT_EQ(methods.named("Overload").size(), 2u);

        // at(0) throws when the name was not found, so a missing method fails the test instead of
        // reading past an empty vector.
        const QLMethodInfo* voidMethod = methods.named("Void").at(0);
        EXPECT_EQ(voidMethod->flags, 0);
        // Even a void method without arguments has one entry, the return value. It carries flag 2,
        // the method's own name and the type System.Void.
        EXPECT_EQ(voidMethod->numParams, 1);
        EXPECT_EQ(voidMethod->reserved, nullptr);
        EXPECT_EQ(voidMethod->params[0]->flags, 2);
        EXPECT_EQ(text(voidMethod->params[0]->paramName), "Void");
        EXPECT_EQ(text(voidMethod->params[0]->typeInfo.typeName), "System.Void");
        EXPECT_EQ(methods.named("Static").at(0)->flags, 8);

        // Flags: by-ref without marks 3, out 2, in-only by-ref 1, array by value 33, string 1.
        EXPECT_EQ(paramFlags(methods.named("ByRef").at(0)), (std::vector<int>{3, 2, 1, 3}));
        const QLMethodInfo* arrays = methods.named("Arrays").at(0);
        EXPECT_EQ(paramFlags(arrays), (std::vector<int>{33, 2, 1, 3}));
        // params[2] is the second declared parameter, the one with flag 2 above. Its type name is
        // that of the plain array; that it is passed by reference shows only in bit 16 of the
        // type's flags.
        EXPECT_EQ(text(arrays->params[2]->typeInfo.typeName), "System.Int32[]");
        EXPECT_EQ(arrays->params[2]->typeInfo.flags & 16, 16);
        EXPECT_EQ(text(methods.named("ByRef").at(0)->params[1]->typeInfo.typeName), "System.Int32");

        const QLMethodInfo* optional = methods.named("Optional").at(0);
        // 17 is 16 + 1: an ordinary input parameter with the optional bit added. The two 17s agree
        // with numOptionalParams 2, and numParams 4 is the return value plus three parameters.
        EXPECT_EQ(paramFlags(optional), (std::vector<int>{1, 17, 17}));
        EXPECT_EQ(optional->numOptionalParams, 2);
        EXPECT_EQ(optional->numParams, 4);
        EXPECT_EQ(text(optional->params[3]->paramName), "c");
    }
    {
        // Parameters without names are named after their position.
        qltest::InDefaultDomain domain;
        QLMethList* list = nullptr;
        // This goes straight to the reflection code with a type object instead of through the
        // entry table, so the test holds the domain itself and frees the list with the matching
        // FreeMethodList.
        ql::DNReflect::ListMethodsInClass(qltest::emittedOddEvents(), &list, true);
        const QLMethodInfo* unnamed = nullptr;
        for (int i = 0; i < list->numMethods; ++i)
            if (text(list->methods[i]->methodName) == "Unnamed") unnamed = list->methods[i];
        ASSERT_NE(unnamed, nullptr);
        ASSERT_EQ(unnamed->numParams, 4);
        // The number in the name counts from zero without the return value, so the third
        // parameter, at index 3, is p2.
        EXPECT_EQ(text(unnamed->params[3]->paramName), "p2");
        ql::DNReflect::FreeMethodList(list);
    }
    leaks.expectNoLeaks();
}

TEST(Members, InterfaceMethodsIncludeEveryBaseInterfaceOnce) {
    qltest::LeakCheck leaks;
    {
        MethodList methods(u"Browse.IDiamond", true);
        ASSERT_EQ(methods.code, 0);
        auto names = qltest::methodNames(methods.list);
        // Sorting makes the comparison independent of the order among the base interfaces, while a
        // method listed twice would still show as an extra element. Only the copied names are
        // sorted, so the list keeps its order for the check below.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names,
                  (std::vector<std::string>{"BaseMethod", "DiamondMethod", "LeftMethod", "RightMethod"}));
        EXPECT_EQ(text(methods.list->methods[0]->methodName), "DiamondMethod")
            << "the interface's own come first";
    }
    leaks.expectNoLeaks();
}

TEST(Members, Constructors) {
    qltest::LeakCheck leaks;
    {
        MethodList point(u"Browse.Point", false);
        ASSERT_EQ(point.code, 0);
        // The constructor without arguments comes first, at index 0. As with methods, params[0] is
        // the result: it has the constructed type, and its name is the type's short name.
        ASSERT_EQ(point.list->numMethods, 3);
        const QLMethodInfo* implicit = point.list->methods[0];
        EXPECT_EQ(text(implicit->methodName), "Point");
        EXPECT_EQ(implicit->numParams, 1);
        EXPECT_EQ(implicit->flags, 0);
        EXPECT_EQ(text(implicit->params[0]->typeInfo.typeName), "Browse.Point");
        EXPECT_EQ(text(implicit->params[0]->paramName), "Point");
        // Two arguments plus the entry for the constructed value.
        EXPECT_EQ(point.list->methods[2]->numParams, 3);
    }
    {
        MethodList members(u"Browse.Members", false);
        EXPECT_EQ(qltest::methodNames(members.list), (std::vector<std::string>{"Members", "Members"}));
    }
    // A type that offers no constructor to list is not an error: the call answers 0 with a real
    // but empty list, so callers can read numMethods without a null check after success.
    for (const char16_t* none : {u"Browse.NoPublicCtor", u"Browse.Generic`1", u"Browse.IBase"}) {
        MethodList list(none, false);
        EXPECT_EQ(list.code, 0);
        ASSERT_NE(list.list, nullptr);
        EXPECT_EQ(list.list->numMethods, 0) << qltest::u8(none);
    }
    leaks.expectNoLeaks();
}

// Keyed by name, so comparing two maps ignores the order of the list. Entries with the same name
// would fall together, the later one winning.
std::map<std::string, int> propFlags(const QLPropList* list) {
    std::map<std::string, int> flags;
    for (int i = 0; i < list->numProps; ++i)
        flags[text(list->props[i]->propName)] = list->props[i]->flags;
    return flags;
}

TEST(Members, PropertiesThenPublicFieldsWithTheirFlags) {
    qltest::LeakCheck leaks;
    const auto& table = qltest::defaultTable();
    QLPropList* list = nullptr;
    ASSERT_EQ(table.DNListPropsInClass(qltest::browseFixture().get(), u"Browse.Members", &list), 0);
    // The flags add up from 1 for readable, 2 for writable, 4 for a field and 8 for static.
    // StaticProp is 8 + 2 + 1 = 11, a constant is 8 + 4 + 1 = 13, ReadOnlyField is 4 + 1 = 5 and
    // StaticField is 8 + 4 + 2 + 1 = 15.
    const std::map<std::string, int> expected = {
        {"ReadOnly", 1},      {"WriteOnly", 2},    {"StaticProp", 11},     {"Paint", 3},
        {"Grid", 3},          {"Disposables", 3},  {"Constant", 13},       {"ReadOnlyField", 5},
        {"WritableField", 7}, {"StaticField", 15}, {"StaticReadOnly", 13}, {"ClosedGenericField", 7},
    };
    EXPECT_EQ(propFlags(list), expected) << "no indexer among the properties";
    // The map has lost the order, so this looks at the list itself: the first entry must not have
    // the field bit.
    EXPECT_EQ(list->props[0]->flags & 4, 0) << "properties come before fields";
    for (int i = 0; i < list->numProps; ++i)
        if (text(list->props[i]->propName) == "Paint") {
            // Type flag 1 marks an enumeration, and the description of its values must come with
            // it.
            EXPECT_EQ(list->props[i]->typeInfo.flags, 1);
            EXPECT_NE(list->props[i]->typeInfo.enumInfo, nullptr);
        }
    // Freed here because the next call stores a new list in the same variable.
    EXPECT_EQ(table.DNFreeQLPropList(list), 0);

    ASSERT_EQ(table.DNListPropsInClass(qltest::browseFixture().get(), u"Browse.IDiamond", &list), 0);
    // The interface is given the property of its base interface, and reading it once proves that
    // the walk reaches the bases for properties too.
    EXPECT_EQ(propFlags(list), (std::map<std::string, int>{{"BaseProp", 1}}));
    table.DNFreeQLPropList(list);
    leaks.expectNoLeaks();
}

TEST(Members, EventsWithTheirHandlersParameters) {
    qltest::LeakCheck leaks;
    const auto& table = qltest::defaultTable();
    QLEventList* list = nullptr;
    ASSERT_EQ(table.DNListEventsInClass(qltest::browseFixture().get(), u"Browse.Members", &list), 0);
    // The map holds pointers into the list, so its entries must not be used after
    // DNFreeQLEventList below.
    std::map<std::string, const QLEventInfo*> events;
    for (int i = 0; i < list->numEvents; ++i)
        events[text(list->events[i]->eventName)] = list->events[i];
    ASSERT_EQ(events.size(), 4u);
    const QLEventInfo* clicked = events.at("Clicked");
    EXPECT_EQ(clicked->flags, 0);
    // The handler's return value takes index 0, as for methods, followed by sender and the event
    // arguments.
    ASSERT_EQ(clicked->numParams, 3);
    EXPECT_EQ(text(clicked->params[0]->paramName), "return value");
    EXPECT_EQ(clicked->params[0]->flags, 2);
    EXPECT_EQ(text(clicked->params[0]->typeInfo.typeName), "System.Void");
    EXPECT_EQ(text(clicked->params[1]->paramName), "sender");
    EXPECT_EQ(text(clicked->params[2]->typeInfo.typeName), "System.EventArgs");
    const QLEventInfo* counted = events.at("Counted");
    EXPECT_EQ(text(counted->params[0]->typeInfo.typeName), "System.Int32");
    // The handler takes one parameter by value (1) and one by reference without marks (3); its
    // Int32 return value is checked separately, since paramFlags skips index 0.
    EXPECT_EQ(paramFlags(reinterpret_cast<const QLMethodInfo*>(counted)), (std::vector<int>{1, 3}));
    // A handler without parameters still has the entry for its return value.
    EXPECT_EQ(events.at("Plain")->numParams, 1);
    EXPECT_EQ(table.DNFreeQLEventList(list), 0);

    ASSERT_EQ(table.DNListEventsInClass(qltest::browseFixture().get(), u"Browse.IDiamond", &list), 0);
    ASSERT_EQ(list->numEvents, 1);
    EXPECT_EQ(text(list->events[0]->eventName), "BaseEvent");
    table.DNFreeQLEventList(list);

    {
        // An event whose handler type has no Invoke is left out; its slot stays empty.
        qltest::InDefaultDomain domain;
        ql::DNReflect::ListEventsInClass(qltest::emittedOddEvents(), &list);
        // numEvents counts the events that were kept, not the slots, so a reader that stops at
        // numEvents never meets the empty one.
        ASSERT_EQ(list->numEvents, 1);
        EXPECT_EQ(text(list->events[0]->eventName), "Ordinary");
        EXPECT_EQ(list->events[1], nullptr);
        ql::DNReflect::FreeEventList(list);
    }
    leaks.expectNoLeaks();
}

TEST(Members, FailuresAnswerTheListsFixedCodeAndLeaveNoList) {
    qltest::LeakCheck leaks;
    const auto& table = qltest::defaultTable();
    qltest::HostAssembly unknown(u"No.Such.Assembly", u"/nowhere/x.dll");
    // Non-null markers: the first failing call of each kind has to overwrite them with null, so a
    // caller never sees a stale pointer after a failure.
    QLMethList* methods = reinterpret_cast<QLMethList*>(0x1);
    QLPropList* props = reinterpret_cast<QLPropList*>(0x1);
    QLEventList* events = reinterpret_cast<QLEventList*>(0x1);
    // An unknown type, an assembly that cannot be loaded and a null assembly give the same answer.
    // The code tells only which list failed, 6 for methods, 7 for properties and 8 for events, not
    // why.
    for (QLAssembly* assembly :
         {qltest::browseFixture().get(), unknown.get(), static_cast<QLAssembly*>(nullptr)}) {
        EXPECT_EQ(table.DNListMethodsInClass(assembly, u"Browse.Missing", &methods, 1), 6);
        EXPECT_EQ(methods, nullptr);
        EXPECT_EQ(table.DNListPropsInClass(assembly, u"Browse.Missing", &props), 7);
        EXPECT_EQ(props, nullptr);
        EXPECT_EQ(table.DNListEventsInClass(assembly, u"Browse.Missing", &events), 8);
        EXPECT_EQ(events, nullptr);
    }
    // A null type name and a null result pointer fall under the same fixed code, also when
    // constructors are asked for.
    EXPECT_EQ(table.DNListMethodsInClass(qltest::browseFixture().get(), nullptr, &methods, 0), 6);
    EXPECT_EQ(table.DNListMethodsInClass(qltest::browseFixture().get(), u"Browse.Members", nullptr, 0), 6);

    // Memory running out part way: the partial list is released by the entry, never handed out.
    for (auto family : {ql::alloc::Family::CrtHeap, ql::alloc::Family::CoTaskMem}) {
        // The second round repeats the failure to show that the first one left nothing behind that
        // changes the outcome.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Armed again before every call, so that each of the three listings meets its own
            // failed allocation.
            ql::alloc::failNextAllocations(family, 1);
            EXPECT_EQ(
                table.DNListMethodsInClass(qltest::browseFixture().get(), u"Browse.Members", &methods, 1), 6);
            EXPECT_EQ(methods, nullptr);
            ql::alloc::failNextAllocations(family, 1);
            EXPECT_EQ(table.DNListPropsInClass(qltest::browseFixture().get(), u"Browse.Members", &props), 7);
            EXPECT_EQ(props, nullptr);
            ql::alloc::failNextAllocations(family, 1);
            EXPECT_EQ(table.DNListEventsInClass(qltest::browseFixture().get(), u"Browse.Members", &events),
                      8);
            EXPECT_EQ(events, nullptr);
        }
    }
    // Clears any failure still pending, which would otherwise strike an unrelated allocation in a
    // later test.
    ql::alloc::failNextAllocations(ql::alloc::Family::CrtHeap, 0);
    ql::alloc::failNextAllocations(ql::alloc::Family::CoTaskMem, 0);
    // Freeing null succeeds, so callers may free without checking whether the listing worked.
    EXPECT_EQ(table.DNFreeQLMethList(nullptr), 0);
    EXPECT_EQ(table.DNFreeQLPropList(nullptr), 0);
    EXPECT_EQ(table.DNFreeQLEventList(nullptr), 0);
    leaks.expectNoLeaks();
}

} // namespace
