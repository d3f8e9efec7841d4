// Names past the library's bounds are refused with 1173 and a text naming the bound, before the runtime
// sees them; real names, and names just inside each bound, still reach the runtime.
#include "ObjectCalls.h"

#include "quorlan110/records.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>

using namespace qltest;

namespace {

// n may be 0 and then gives an empty string; arrayOfRank(1) relies on this to get [] with no
// comma. The whole length is reserved up front, as some cases below ask for 200,000 copies.
std::u16string times(const std::u16string& text, std::size_t n) {
    std::u16string all;
    all.reserve(text.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        all += text;
    return all;
}

const std::u16string kInt = u"System.Int32";
const std::u16string kList = u"System.Collections.Generic.List`1";

// n levels of List`1 around Int32, the arguments in brackets alone ([T]) or assembly-qualified ([[T, asm]]).
std::u16string lists(std::size_t n, bool qualified) {
    // One bracket opens per level, so lists(32, false) opens 32 and level and bracket counts agree
    // in this form.
    if (!qualified) return times(kList + u"[", n) + kInt + times(u"]", n);
    // Two brackets open per level here and both count as nesting, so 16 levels reach the bound of
    // 32, while 17 levels open 34 and are refused.
    return times(kList + u"[[", n) + kInt + times(u", mscorlib]]", n);
}

// Dimensions are separated by commas, so rank 3 gives System.Int32[,,] and rank 1 gives
// System.Int32[]. The rank must be at least 1, since rank - 1 is unsigned and would wrap at 0.
std::u16string arrayOfRank(std::size_t rank) {
    return kInt + u"[" + times(u",", rank - 1) + u"]";
}

// DNIsDownCastOK of object id 0: 0 once the type is found, whatever it is.
Reply downCast(HostAssembly& assembly, const std::u16string& type) {
    std::int32_t ok = -1;
    LStrHandle error = nullptr;
    const std::int32_t code = defaultTable().DNIsDownCastOK(0, assembly.get(), type.c_str(), &ok, &error);
    return replyOf(code, error);
}

// The texts are compared whole, so a changed word or number in the library's message fails these
// tests. Each number is the largest value still let through: 8192 characters pass and 8193 are
// refused.
const std::string kTooLong = "The type name is longer than 8192 characters";
const std::string kTooDeep = "The type name is nested more than 32 levels deep";
const std::string kTooManySuffixes =
    "The type name has more than 32 array, pointer or by-ref suffixes in a row";
const std::string kTooManyDimensions = "The type name has an array of more than 32 dimensions";

struct TypeCase {
    const char* label;
    std::u16string name;
    std::int32_t code;
    std::string text;
};

TEST(NameLimits, TypeNamesPastABoundAreRefusedWithTheBound) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    // "System." is 7 characters, so 8186 more make 8193; in the next case 8184 plus the two of \A
    // also make 8193, so the escaping backslash counts. The mixed run repeats * and [,] 16 times,
    // which is 32 suffixes, and & is the 33rd. The bounded array has one * and 32 more after
    // commas, 33 dimensions. The names with 200,000 levels are also far longer than 8192
    // characters but must be answered with the nesting text, so that bound has to be met before
    // the length one.
    const TypeCase cases[] = {
        {"8193 characters", u"System." + times(u"A", 8186), 1173, kTooLong},
        {"8193 characters, the last escaped", u"System." + times(u"A", 8184) + u"\\A", 1173, kTooLong},
        {"33 levels of generic arguments", lists(33, false), 1173, kTooDeep},
        {"17 levels of qualified arguments (34 brackets)", lists(17, true), 1173, kTooDeep},
        // Overflowed the native stack before, and the process hung.
        {"200,000 levels of qualified arguments", lists(200000, true), 1173, kTooDeep},
        {"200,000 unbalanced [[", kList + times(u"[[", 200000), 1173, kTooDeep},
        {"33 pointer suffixes", kInt + times(u"*", 33), 1173, kTooManySuffixes},
        // Tied the thread up for seconds before: the runtime is cubic in the run.
        {"2,000 pointer suffixes", kInt + times(u"*", 2000), 1173, kTooManySuffixes},
        {"33 array suffixes", kInt + times(u"[]", 33), 1173, kTooManySuffixes},
        {"a mixed run of 33", kInt + times(u"*[,]", 16) + u"&", 1173, kTooManySuffixes},
        {"a run inside a generic argument", kList + u"[[" + kInt + times(u"*", 33) + u", mscorlib]]", 1173,
         kTooManySuffixes},
        {"33 dimensions", arrayOfRank(33), 1173, kTooManyDimensions},
        // Aborted the process before (the runtime asserts at most 255).
        {"256 dimensions", arrayOfRank(256), 1173, kTooManyDimensions},
        {"33 bounded dimensions", kInt + u"[*" + times(u",*", 32) + u"]", 1173, kTooManyDimensions},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Reply r = downCast(corlib(), c.name);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.text, c.text);
    }
    leaks.expectNoLeaks();
}

TEST(NameLimits, RealNamesAndNamesJustInsideEachBoundReachTheRuntime) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    // These cases include names right on the bounds: 7 + 8185 is 8192 characters, and 16 qualified
    // levels open 32 brackets. The dictionary with 32 suffixes on each argument has 64 in total,
    // so the count must start again for each run. The 40 escaped brackets or suffixes would be
    // over 32 if they were counted, so code 4, type not found, shows that they were not.
    const TypeCase cases[] = {
        {"qualified generic arguments",
         u"System.Collections.Generic.Dictionary`2[[System.String, mscorlib, Version=4.0.0.0, "
         u"Culture=neutral, "
         u"PublicKeyToken=b77a5c561934e089],[System.Int32, mscorlib]]",
         0, ""},
        {"plain generic arguments", u"System.Collections.Generic.Dictionary`2[System.String,System.Int32]", 0,
         ""},
        {"a jagged array", u"System.Int32[][]", 0, ""},
        {"a rank-3 array", u"System.Int32[,,]", 0, ""},
        {"a bounded array", u"System.Int32[*]", 0, ""},
        {"a pointer", u"System.Int32*", 0, ""},
        {"by reference", u"System.Int32&", 0, ""},
        {"an array of pointers by reference", u"System.Int32*[]&", 0, ""},
        {"a nested type", u"System.Environment+SpecialFolder", 0, ""},
        {"a generic argument with a suffix, then the list's own", kList + u"[[" + kInt + u"[], mscorlib]][]",
         0, ""},
        {"32 levels of generic arguments", lists(32, false), 0, ""},
        {"16 levels of qualified arguments", lists(16, true), 0, ""},
        {"32 pointer suffixes", kInt + times(u"*", 32), 0, ""},
        {"32 array suffixes", kInt + times(u"[]", 32), 0, ""},
        {"32 dimensions", arrayOfRank(32), 0, ""},
        {"32 suffixes on each generic argument",
         u"System.Collections.Generic.Dictionary`2[[" + kInt + times(u"*", 32) + u", mscorlib],[" + kInt +
             times(u"[]", 32) + u", mscorlib]]",
         0, ""},
        // Passed on, and simply not found: escaped characters are part of a name, not its structure.
        {"8192 characters", u"System." + times(u"A", 8185), 4, ""},
        {"escaped brackets", u"System.A" + times(u"\\[", 40), 4, ""},
        {"escaped suffixes", kInt + times(u"\\*", 40), 4, ""},
        {"escaped separators", u"System.Int\\,32\\+A", 4, ""},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.label);
        Reply r = downCast(corlib(), c.name);
        EXPECT_EQ(r.code, c.code) << r.text;
        EXPECT_EQ(r.text, c.text);
    }
    leaks.expectNoLeaks();
}

// Every entry that takes a type name refuses it the same way, whatever its reply kind.
TEST(NameLimits, EveryKindOfEntryRefusesATypeName) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const auto& table = defaultTable();
    // At 2012 characters this stays under the length bound, so the run of suffixes is the one
    // thing that can be refused.
    const std::u16string stars = kInt + times(u"*", 2000);
    QLClassInfo info{};
    EXPECT_EQ(table.DNGetClassInfo(corlib().get(), stars.c_str(), &info), 1173);
    QLMethList* methods = nullptr;
    // This entry answers 6 instead of 1173 and has no text argument; the list pointer must stay
    // null so that there is nothing to free.
    EXPECT_EQ(table.DNListMethodsInClass(corlib().get(), stars.c_str(), &methods, 1), 6);
    EXPECT_EQ(methods, nullptr);
    // -1 is a value the entry must leave alone: a refused name may not be reported as a yes or no.
    // The first class name is good, so the refusal comes from the second.
    std::int32_t retval = -1;
    EXPECT_EQ(
        table.DNClassInheritsFrom(corlib().get(), u"System.Int32", corlib().get(), stars.c_str(), &retval),
        1173);
    EXPECT_EQ(retval, -1);

    // id starts at 0 and must still be 0 afterwards, so a refused conversion hands out no object
    // handle.
    std::int32_t seven = 7, id = 0;
    LStrHandle error = nullptr;
    Reply convert =
        replyOf(table.DNConvertToDNType(&seven, nullptr, corlib().get(), stars.c_str(), &id, &error), error);
    EXPECT_EQ(convert.code, 1173);
    EXPECT_EQ(convert.text, kTooManySuffixes);
    EXPECT_EQ(id, 0);

    // A parameter type of a method call, after the class itself was found.
    std::vector<Param> params{{&corlib(), u"System.Int32"}, {&corlib(), stars.c_str()}};
    // The first parameter type is good and only the second is over the bound, so the check has to
    // reach past the first entry of the list.
    Reply call = invokeMethod(kStatic, u"Runtime.Widget", 0, u"Max", params);
    EXPECT_EQ(call.code, 1173);
    EXPECT_EQ(call.text, kTooManySuffixes);
    leaks.expectNoLeaks();
}

TEST(NameLimits, MemberNamesPastTheirBoundAreRefused) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::string refused = "The member name is longer than 1024 characters";
    // under is exactly at the bound, 1024, and over is one character past it. huge is 1,048,576
    // characters, to show that the refusal does not depend on being near the bound.
    const std::u16string over = times(u"M", 1025), under = times(u"M", 1024), huge = times(u"M", 1 << 20);
    auto method = [&](const std::u16string& name) {
        std::vector<Param> none;
        return invokeMethod(kStatic, u"Runtime.Widget", 0, name.c_str(), none);
    };
    auto field = [&](const std::u16string& name) {
        std::int32_t value = 0;
        return getSetField(kStatic, u"Runtime.Widget", 0, name.c_str(), value, true);
    };
    auto property = [&](const std::u16string& name) {
        std::int32_t value = 0;
        return invokeProperty(kInstance, u"Runtime.Widget", 0, name.c_str(), value, corlib(), u"System.Int32",
                              true);
    };
    auto event = [&](const std::u16string& name) {
        LStrHandle error = nullptr;
        const std::int32_t code =
            defaultTable().DNRegisterEvent(1, runtimeFixture().get(), u"Runtime.Widget", 0, 0, 0,
                                           name.c_str(), nullptr, nullptr, nullptr, &error);
        return replyOf(code, error);
    };
    struct Case {
        const char* label;
        std::function<Reply(const std::u16string&)> call;
        std::int32_t missing; // the code for a name that passes and names nothing
    };
    const Case cases[] = {
        {"method", method, 1316},
        {"field", field, 1058},
        {"property", property, 1058},
        {"event", event, 1325},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (const std::u16string* name : {&over, &huge}) {
            Reply r = c.call(*name);
            EXPECT_EQ(r.code, 1173);
            EXPECT_EQ(r.text, refused);
        }
        // A name of 1024 characters must fail later, with the code for a member that does not
        // exist; that code proves it got past the length check.
        Reply passed = c.call(under);
        EXPECT_EQ(passed.code, c.missing) << passed.text.substr(0, 300);
    }
    leaks.expectNoLeaks();
}

TEST(NameLimits, AssemblyNamesAndPathsPastTheirBoundAreRefused) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::string nameRefused = "The assembly name is longer than 4096 characters";
    const std::string pathRefused = "The assembly path is longer than 4096 characters";
    // The fixed parts are 13 and 4 characters, so 4079 letters bring the path to exactly 4096.
    const std::u16string longPath = u"/nonexistent/" + times(u"a", 4096 - 17) + u".dll"; // 4096 characters
    ASSERT_EQ(longPath.size(), 4096u);
    {
        HostAssembly over(times(u"A", 4097));
        Reply r = downCast(over, kInt);
        EXPECT_EQ(r.code, 1173);
        EXPECT_EQ(r.text, nameRefused);
        HostAssembly under(times(u"A", 4096));
        EXPECT_EQ(downCast(under, kInt).code, 1589);
    }
    {
        // The name is short here, so the path is the only part that can be over its bound.
        HostAssembly over(u"Missing", longPath + u"x");
        Reply r = downCast(over, kInt);
        EXPECT_EQ(r.code, 1173);
        EXPECT_EQ(r.text, pathRefused);
        HostAssembly under(u"Missing", longPath);
        EXPECT_EQ(downCast(under, kInt).code, 1589);
    }
    {
        HostAssembly over(times(u"A", 4097));
        QLAssembly out{};
        std::int32_t different = -1;
        EXPECT_EQ(defaultTable().DNDiscoverAssembly(over.get(), &out, &different), 1173);
        QLAssemblyInfo info = over.info();
        // Like the method list, this entry has no error text and answers with a code of its own,
        // 5. It takes the info by pointer, so a local has to hold it.
        EXPECT_EQ(defaultTable().DNListClassesInAssembly(&info, 0), 5);
    }
    char16_t* bstr = nullptr;
    LStrHandle error = nullptr;
    const std::u16string overPath = longPath + u"x";
    Reply r = replyOf(defaultTable().DNLookupAssemblyName(overPath.c_str(), &bstr, &error), error);
    EXPECT_EQ(r.code, 1173);
    EXPECT_EQ(r.text, pathRefused);
    EXPECT_EQ(bstr, nullptr);
    EXPECT_EQ(replyOf(defaultTable().DNLookupAssemblyName(longPath.c_str(), &bstr, &error), error).code, 1172)
        << "passed on: the runtime finds no such file";
    leaks.expectNoLeaks();
}

} // namespace
