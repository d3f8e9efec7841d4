// A call whose arguments are exactly the parameters' types goes straight to the runtime's invoke of the
// method; everything else through MethodBase.Invoke. Over a table of members, both paths must hand the host
// the same results, the same out and by-reference values and the same error texts.
#include "ObjectCalls.h"

#include "runtime/CallPlan.h"

#include <functional>
#include <gtest/gtest.h>

using namespace qltest;

namespace {

// Loaded on first use and kept for the rest of the run. The parameters hold pointers to this
// object, so it has to outlive every call made with them.
HostAssembly& invokeFixture() {
    static HostAssembly assembly(u"InvokeFixture", u16(fixturePath("InvokeFixture.dll")));
    return assembly;
}

// The entry for the return value, which goes first in a parameter list. Its id starts as 0 and is
// filled in by the call.
Param ret(const char16_t* type, HostAssembly& assembly = corlib()) {
    return {&assembly, type, 0, 0};
}
// The id comes before the flags here, unlike in Param itself, so that ordinary arguments can leave
// the flags out.
Param arg(const char16_t* type, std::int32_t id, std::int32_t flags = 0, HostAssembly& assembly = corlib()) {
    return {&assembly, type, flags, id};
}

std::int32_t doubleHandle(double value) {
    return handleOf(mono_value_box(mono_domain_get(), mono_get_double_class(), &value));
}

// Makes a target or argument object from the fixture and uses up the handles passed in: they are
// released here once the constructor has run, so callers can write intHandle(6) in place without
// keeping it.
std::int32_t created(const char16_t* type, std::vector<std::int32_t> ids) {
    std::vector<std::int32_t> flags(ids.size(), 0);
    std::int32_t object = 0;
    Reply r = createInstance(type, flags, ids, &object, invokeFixture());
    EXPECT_EQ(r.code, 0) << r.text;
    for (std::int32_t id : ids)
        release(id);
    return object;
}

// What the host sees of one call: code, text, and every handle that came back.
struct Seen {
    std::int32_t code;
    std::string text;
    std::vector<std::string> values;
    bool operator==(const Seen&) const = default;
};

struct Case {
    const char* name;
    const char16_t* type;
    std::int32_t kind;
    // A function and not a ready list, because each case runs twice and the first run releases the
    // handles it used.
    const char16_t* method;
    // Makes the target (0 for static calls) and the parameters with fresh handles.
    std::function<std::pair<std::int32_t, std::vector<Param>>()> make;
    bool direct; // whether the direct path may take it
};

// Runs a case once, records what came back and releases everything the case made, so that both
// runs start from the same state. The number of direct calls goes out separately, since it is
// expected to differ between the two paths.
Seen seen(const Case& c, std::uint64_t& directCalls) {
    auto [target, params] = c.make();
    // The ids are saved before the call, because the call writes new ones into params and the old
    // ones could not be found again.
    std::vector<std::int32_t> incoming;
    for (const Param& p : params)
        incoming.push_back(p.id);
    // The counter is read right around the call, after make has finished, so objects that make
    // creates are not counted.
    const std::uint64_t before = ql::CallPlan::directCallCount();
    Reply r = invokeMethod(c.kind, c.type, target, c.method, params, invokeFixture());
    directCalls = ql::CallPlan::directCallCount() - before;
    Seen s{r.code, r.text, {}};
    for (std::size_t i = 0; i < params.size(); ++i) {
        // Slot 0 is the result and the others are the arguments, so by-reference values are
        // compared along with the return value.
        s.values.push_back(show(params[i].id));
        if (params[i].id) release(params[i].id);
        // An incoming handle that was replaced but not released by the call is released here. If
        // it was not replaced, the line above has already done so.
        if (incoming[i] && incoming[i] != params[i].id && isLive(incoming[i])) release(incoming[i]);
    }
    if (target) release(target);
    return s;
}

// Runs each case with direct calls off and then on, and requires the same code, text and values
// from both. The direct flag of a case also fixes which path must be taken, so a case falling back
// to reflection unnoticed would fail.
TEST(DirectCalls, GiveWhatMethodBaseInvokeGives) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::vector<Case> cases{
        {"static, value return", u"Invoke.Members", kStatic, u"Add",
         [] {
             // 2 and 3 give the "System.Int32: 5" listed in the expected results.
             return std::pair{0, std::vector<Param>{ret(u"System.Int32"), arg(u"System.Int32", intHandle(2)),
                                                    arg(u"System.Int32", intHandle(3))}};
         },
         true},
        {"a double", u"Invoke.Members", kStatic, u"Half",
         [] {
             // 5 is halved to 2.5, a result that would show it if the value were cut to an integer
             // on the way.
             return std::pair{
                 0, std::vector<Param>{ret(u"System.Double"), arg(u"System.Double", doubleHandle(5))}};
         },
         true},
        {"widening int to long", u"Invoke.Members", kStatic, u"Wide",
         [] {
             // A boxed Int32 for an Int64 parameter is not an exact match. The value has to be
             // widened, which is left to reflection.
             return std::pair{0,
                              std::vector<Param>{ret(u"System.Int64"), arg(u"System.Int64", intHandle(4))}};
         },
         false},
        {"reference return", u"Invoke.Members", kStatic, u"Join",
         [] {
             return std::pair{0, std::vector<Param>{ret(u"System.String"),
                                                    arg(u"System.String", textHandle(u"a")),
                                                    arg(u"System.String", textHandle(u"b"))}};
         },
         true},
        {"null for reference parameters", u"Invoke.Members", kStatic, u"Join",
         [] {
             // Null fits any reference type, so id 0 does not keep these calls off the direct
             // path.
             return std::pair{0, std::vector<Param>{ret(u"System.String"), arg(u"System.String", 0),
                                                    arg(u"System.String", 0)}};
         },
         true},
        {"an argument only assignable", u"Invoke.Members", kStatic, u"Same",
         [] {
             // A string may be passed as Object, but its own type is not the parameter's, so this
             // counts as inexact.
             return std::pair{
                 0, std::vector<Param>{ret(u"System.Object"), arg(u"System.Object", textHandle(u"s"))}};
         },
         false},
        {"a struct in and out", u"Invoke.Members", kStatic, u"Move",
         [] {
             // The point is made without arguments and moved by 5, giving "5,0". It covers a
             // struct that is both unboxed as an argument and boxed as a result.
             return std::pair{
                 0, std::vector<Param>{ret(u"Invoke.Point", invokeFixture()),
                                       arg(u"Invoke.Point", created(u"Invoke.Point", {}), 0, invokeFixture()),
                                       arg(u"System.Int32", intHandle(5))}};
         },
         true},
        {"an enum", u"Invoke.Members", kStatic, u"Next",
         [] {
             // The argument is id 0, so no boxed value is there for the enum parameter; both paths
             // settings must still agree on the outcome.
             return std::pair{0, std::vector<Param>{ret(u"Invoke.Colour", invokeFixture()),
                                                    arg(u"Invoke.Colour", 0, 0, invokeFixture())}};
         },
         false},
        {"a nullable", u"Invoke.Members", kStatic, u"Maybe",
         [] {
             // A nullable with a value is boxed as its underlying type, so the object handed in is
             // an Int32 and cannot match the parameter type exactly.
             return std::pair{0, std::vector<Param>{ret(u"System.Nullable`1[[System.Int32]]"),
                                                    arg(u"System.Nullable`1[[System.Int32]]", intHandle(4))}};
         },
         false},
        {"out and by-reference", u"Invoke.Members", kStatic, u"Split",
         [] {
             // The Int32 goes in as 10 and comes back as 15, five more, the length of "hello". A
             // path that dropped the incoming value would be noticed.
             return std::pair{0, std::vector<Param>{ret(u"System.Void"),
                                                    arg(u"System.String", textHandle(u"hello")),
                                                    arg(u"System.String&", textHandle(u"?"), kOut),
                                                    arg(u"System.Int32&", intHandle(10), kOut)}};
         },
         true},
        {"out arguments passed as null", u"Invoke.Members", kStatic, u"Split",
         [] {
             // The same method as above, but with no objects behind the by-reference slots, which
             // is enough to send the call through reflection.
             return std::pair{
                 0, std::vector<Param>{ret(u"System.Void"), arg(u"System.String", textHandle(u"hi")),
                                       arg(u"System.String&", 0, kOut), arg(u"System.Int32&", 0, kOut)}};
         },
         false},
        {"a static member that throws", u"Invoke.Members", kStatic, u"Throws",
         [] {
             // MethodBase.Invoke wraps what a method throws in another exception. The expected
             // text therefore has the thrown one as "Inner Exception", and the direct path must
             // report it in the same form.
             return std::pair{0,
                              std::vector<Param>{ret(u"System.Int32"), arg(u"System.Int32", intHandle(7))}};
         },
         true},
        {"void, no parameters", u"Invoke.Members", kStatic, u"Nothing",
         [] {
             // The list holds the return entry alone, the smallest call possible.
             return std::pair{0, std::vector<Param>{ret(u"System.Void")}};
         },
         true},
        {"an array return", u"Invoke.Members", kStatic, u"Numbers",
         [] {
             return std::pair{0,
                              std::vector<Param>{ret(u"System.Int32[]"), arg(u"System.Int32", intHandle(3))}};
         },
         true},
        {"a null array", u"Invoke.Members", kStatic, u"Length",
         [] {
             return std::pair{0, std::vector<Param>{ret(u"System.Int32"), arg(u"System.Int32[]", 0)}};
         },
         true},
        {"a wrong argument type", u"Invoke.Members", kStatic, u"Add",
         [] {
             // A string where an Int32 is needed has to be refused, not read as a number, and with
             // the same error in both runs.
             return std::pair{0,
                              std::vector<Param>{ret(u"System.Int32"), arg(u"System.Int32", textHandle(u"2")),
                                                 arg(u"System.Int32", intHandle(3))}};
         },
         false},
        {"instance", u"Invoke.Members", kInstance, u"Plus",
         [] {
             // The target is made anew for each run as well, and seen releases it after the
             // arguments.
             return std::pair{created(u"Invoke.Members", {}),
                              std::vector<Param>{ret(u"System.Int32"), arg(u"System.Int32", intHandle(1))}};
         },
         true},
        {"a virtual method on a derived object", u"Invoke.Members", kInstance, u"Who",
         [] {
             // The call names Invoke.Members while the object is an Invoke.Derived. The answer
             // "Derived" shows that the override is found from the object's own class, not from
             // the class named.
             return std::pair{created(u"Invoke.Derived", {}), std::vector<Param>{ret(u"System.String")}};
         },
         true},
        {"an instance member that throws", u"Invoke.Members", kInstance, u"Refuse",
         [] {
             return std::pair{
                 created(u"Invoke.Members", {}),
                 std::vector<Param>{ret(u"System.String"), arg(u"System.String", textHandle(u"no"))}};
         },
         true},
        {"a method of a generic type", u"Invoke.Box`1[[System.Int32, mscorlib]]", kInstance, u"Get",
         [] {
             // The box is built around 6 and Get has to return it. The type argument is part of
             // the type name, for creating the object and for calling it.
             return std::pair{created(u"Invoke.Box`1[[System.Int32, mscorlib]]", {intHandle(6)}),
                              std::vector<Param>{ret(u"System.Int32")}};
         },
         true},
        {"a generic method", u"Invoke.Generics", kStatic, u"Echo[System.Int32]",
         [] {
             // For a generic method the type arguments stand in brackets after the method name.
             return std::pair{0,
                              std::vector<Param>{ret(u"System.Int32"), arg(u"System.Int32", intHandle(8))}};
         },
         true},
        {"a generic method with by-reference arguments", u"Invoke.Generics", kStatic, u"Swap[System.String]",
         [] {
             return std::pair{0, std::vector<Param>{ret(u"System.Void"),
                                                    arg(u"System.String&", textHandle(u"a"), kOut),
                                                    arg(u"System.String&", textHandle(u"b"), kOut)}};
         },
         true},
        {"a generic method that throws", u"Invoke.Generics", kStatic, u"Refuse[System.String]",
         [] {
             return std::pair{
                 0, std::vector<Param>{ret(u"System.String"), arg(u"System.String", textHandle(u"z"))}};
         },
         true},
    };
    // What some of them give, so that two equally wrong paths cannot pass.
    const std::vector<std::pair<const char*, std::string>> expected{
        {"static, value return", "System.Int32: 5"},
        {"a double", "System.Double: 2.5"},
        {"a struct in and out", "Invoke.Point: 5,0"},
        {"out and by-reference", "System.Int32: 15"},
        {"a static member that throws",
         "Inner Exception: System.ArgumentOutOfRangeException: thrown on purpose"},
        {"a virtual method on a derived object", "System.String: Derived"},
        {"a method of a generic type", "System.Int32: 6"},
        {"a generic method with by-reference arguments", "System.String: a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t direct = 0, reflected = 0;
        ql::CallPlan::enableDirectCalls(false);
        // Each run calls make for itself, so the second does not depend on handles left by the
        // first.
        const Seen viaReflection = seen(c, reflected);
        ql::CallPlan::enableDirectCalls(true);
        const Seen viaDirect = seen(c, direct);
        // Shows that the switch really turned the direct path off; otherwise the comparison would
        // set that path against itself.
        EXPECT_EQ(reflected, 0u);
        EXPECT_EQ(direct, c.direct ? 1u : 0u) << "the path taken";
        // The parts are compared one by one, so a failure tells which of them differs.
        EXPECT_EQ(viaDirect.code, viaReflection.code);
        EXPECT_EQ(viaDirect.text, viaReflection.text);
        EXPECT_EQ(viaDirect.values, viaReflection.values);
        for (const auto& [name, text] : expected) {
            // Comparing through std::string looks at the characters; two char pointers would be
            // compared by address. Cases without an entry here are checked only for agreement
            // between the paths.
            if (std::string(name) != c.name) continue;
            // The error text and all values are joined, so one search finds a result, an out value
            // or an exception. For Add the values part reads "|System.Int32: 5|System.Int32:
            // 2|System.Int32: 3".
            std::string all = viaDirect.text;
            for (const std::string& value : viaDirect.values)
                all += "|" + value;
            EXPECT_NE(all.find(text), std::string::npos) << all;
        }
    }
    ql::CallPlan::enableDirectCalls(true);
    leaks.expectNoLeaks();
}

} // namespace
