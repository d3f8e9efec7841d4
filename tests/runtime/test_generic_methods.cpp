// Generic methods named with their type arguments, the overloads that only a generic definition made
// ambiguous, and the arguments that the runtime's own invoke cannot survive, all through the entry table.
#include "ObjectCalls.h"

#include "runtime/CallPlan.h"

#include <gtest/gtest.h>

using namespace qltest;

namespace {

// Loaded from a path, unlike the two assemblies below, which are named by their display names.
// Each is a function-local static, so it is set up on first use and shared by the tests after
// that.
HostAssembly& invokeFixture() {
    static HostAssembly assembly(u"InvokeFixture", u16(fixturePath("InvokeFixture.dll")));
    return assembly;
}
HostAssembly& systemCore() {
    static HostAssembly assembly(
        u"System.Core, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    return assembly;
}
HostAssembly& newtonsoft() {
    static HostAssembly assembly(
        u"Newtonsoft.Json, Version=6.0.0.0, Culture=neutral, PublicKeyToken=b9a188c8922137c6");
    return assembly;
}

// Describes slot 0 of a call. The zero id means no handle goes in, so a nonzero id afterwards is
// the returned object.
Param ret(const char16_t* type, HostAssembly& assembly = corlib()) {
    return {&assembly, type, 0, 0};
}
// The id comes before the flags here, while Param stores flags before id. Both are integers, so
// swapping them would compile without complaint.
Param arg(const char16_t* type, std::int32_t id, std::int32_t flags = 0, HostAssembly& assembly = corlib()) {
    return {&assembly, type, flags, id};
}

// A Box<string> holding "v", made through the entry table.
std::int32_t newBox() {
    // createInstance takes only flags and handles, with no parameter types. The string's handle is
    // released after the call, and the box goes on holding the string itself. If creation fails,
    // the caller gets whatever is in box, which starts at zero.
    std::vector<std::int32_t> flags{0}, ids{textHandle(u"v")};
    std::int32_t box = 0;
    Reply r = createInstance(u"Invoke.Box`1[[System.String, mscorlib]]", flags, ids, &box, invokeFixture());
    EXPECT_EQ(r.code, 0) << r.text;
    release(ids[0]);
    return box;
}

// One call through the entry table. classAssembly is where the declaring type lives and is
// separate from the assembly that each parameter type names for itself.
struct Call {
    const char* name;
    HostAssembly* classAssembly;
    const char16_t* type;
    std::int32_t kind, target;
    const char16_t* method;
    std::vector<Param> params;
};

// Writes the returned handles into c.params, so a caller that wants to repeat the call has to pass
// a copy.
Reply run(Call& c) {
    return invokeMethod(c.kind, c.type, c.target, c.method, c.params, *c.classAssembly);
}

// Each case gives a method name with its type arguments in brackets and the printed form of the
// result. Handles made after the leak check starts must all be released before it is asked for its
// verdict.
TEST(GenericMethods, AreFoundByTheirTypeArgumentsAndCalled) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    release(newWidget()); // RuntimeFixture is loaded, so its qualified name resolves
    // These are shared by several cases and released once at the end, so the loop must not release
    // its arguments.
    const std::int32_t three = intHandle(3), x = textHandle(u"x"), json = textHandle(u"{\"a\":1}");
    std::vector<Param> numbers{ret(u"System.Int32[]"), arg(u"System.Int32", three)};
    ASSERT_EQ(invokeMethod(kStatic, u"Invoke.Members", 0, u"Numbers", numbers, invokeFixture()).code, 0);
    // The array comes out of a call and then serves as the IEnumerable argument of the ToList
    // case.
    const std::int32_t array = numbers[0].id;
    const std::int32_t box = newBox();
    struct Case {
        Call call;
        std::string result;
    };
    // A plain type name stands directly in the brackets. An assembly-qualified one needs a second
    // pair, because its own comma would otherwise read as the separator between arguments.
    // Pair[System.Int32, [System.String, mscorlib]] uses both and has two arguments. An expected
    // result is the type name, a colon and the object's text, so a type that does not override
    // ToString shows its name twice.
    std::vector<Case> cases{
        {{"Enumerable.ToList<int>, a plain name of mscorlib",
          &systemCore(),
          u"System.Linq.Enumerable",
          kStatic,
          0,
          u"ToList[System.Int32]",
          {ret(u"System.Collections.Generic.List`1[[System.Int32]]"),
           arg(u"System.Collections.Generic.IEnumerable`1[[System.Int32, mscorlib]]", array)}},
         "System.Collections.Generic.List`1[System.Int32]: System.Collections.Generic.List`1[System.Int32]"},
        {{"Array.Empty<string>, a qualified name",
          &corlib(),
          u"System.Array",
          kStatic,
          0,
          u"Empty[[System.String, mscorlib]]",
          {ret(u"System.String[]")}},
         "System.String[]: System.String[]"},
        {{"Activator.CreateInstance<StringBuilder>",
          &corlib(),
          u"System.Activator",
          kStatic,
          0,
          u"CreateInstance[System.Text.StringBuilder]",
          {ret(u"System.Text.StringBuilder")}},
         "System.Text.StringBuilder: "},
        {{"JsonConvert.DeserializeObject<Dictionary<string, int>>",
          &newtonsoft(),
          u"Newtonsoft.Json.JsonConvert",
          kStatic,
          0,
          u"DeserializeObject[[System.Collections.Generic.Dictionary`2[[System.String, "
          u"mscorlib],[System.Int32, "
          u"mscorlib]], mscorlib]]",
          {ret(u"System.Object"), arg(u"System.String", json)}},
         "System.Collections.Generic.Dictionary`2[System.String,System.Int32]: "
         "System.Collections.Generic.Dictionary`2[System.String,System.Int32]"},
        {{"JsonConvert.DeserializeObject(string): the non-generic overload",
          &newtonsoft(),
          u"Newtonsoft.Json.JsonConvert",
          kStatic,
          0,
          u"DeserializeObject",
          {ret(u"System.Object"), arg(u"System.String", json)}},
         "Newtonsoft.Json.Linq.JObject: {\n  \"a\": 1\n}"},
        {{"two type arguments, mixed spellings",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Pair[System.Int32, [System.String, mscorlib]]",
          {ret(u"System.String"), arg(u"System.Int32", three), arg(u"System.String", x)}},
         "System.String: Int32=3,String=x"},
        {{"a type of a path-loaded assembly by qualified name",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Name[[Runtime.Widget, RuntimeFixture]]",
          {ret(u"System.String")}},
         "System.String: Runtime.Widget"},
        {{"a type of the member's own assembly by plain name",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Name[Invoke.Square]",
          {ret(u"System.String")}},
         "System.String: Invoke.Square"},
        {{"the arity tells two definitions apart (1)",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Arity[System.Int32]",
          {ret(u"System.String"), arg(u"System.String", x)}},
         "System.String: one:x"},
        {{"the arity tells two definitions apart (2)",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Arity[System.Int32,System.Int32]",
          {ret(u"System.String"), arg(u"System.String", x)}},
         "System.String: two:x"},
        {{"a plain name beside a generic definition of the same parameters",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Parse",
          {ret(u"System.String"), arg(u"System.String", x)}},
         "System.String: plain:x"},
        {{"the generic one of those",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Parse[System.Int32]",
          {ret(u"System.Int32"), arg(u"System.String", x)}},
         "System.Int32: 0"},
        {{"a constraint that holds",
          &invokeFixture(),
          u"Invoke.Generics",
          kStatic,
          0,
          u"Sides[Invoke.Square]",
          {ret(u"System.Int32"), arg(u"Invoke.Square", 0, 0, invokeFixture())}},
         "System.Int32: 0"},
        {{"an instance method of a generic type",
          &invokeFixture(),
          u"Invoke.Box`1[[System.String, mscorlib]]",
          kInstance,
          box,
          u"Describe[System.Int32]",
          {ret(u"System.String"), arg(u"System.Int32", three)}},
         "System.String: v/3"},
    };
    // Sides of a null shape would throw: give it a square.
    std::vector<Param> make{ret(u"Invoke.Square", invokeFixture())};
    // createInstance is given named vectors for its flags and handles, so a constructor without
    // arguments still needs two empty ones.
    std::vector<std::int32_t> noFlags, noIds;
    std::int32_t square = 0;
    ASSERT_EQ(createInstance(u"Invoke.Square", noFlags, noIds, &square, invokeFixture()).code, 0);
    // Index 12 is the case named "a constraint that holds". The position is fixed by hand, so a
    // case added or removed before it must be matched here.
    cases[12].call.params[1].id = square;
    // With a real square the expected number of sides is 4, in place of the 0 written in the
    // table.
    cases[12].result = "System.Int32: 4";
    for (Case& c : cases) {
        SCOPED_TRACE(c.call.name);
        // Both rounds must give the same result, which compares the first lookup with the
        // remembered one.
        for (int round = 0; round < 2; ++round) { // the second call is answered by the memo
            // A fresh copy gives each round an empty return slot and the original argument
            // handles.
            Call call = c.call;
            Reply r = run(call);
            ASSERT_EQ(r.code, 0) << r.text;
            EXPECT_EQ(show(call.params[0].id), c.result);
            // Only the returned object is released here. The arguments belong to the whole test
            // and are needed by the next round.
            if (call.params[0].id) release(call.params[0].id);
        }
    }
    // The box is included because newBox hands its handle over to the caller.
    for (std::int32_t id : {three, x, json, array, box, square})
        release(id);
    leaks.expectNoLeaks();
}

// Covers by-reference slots in three situations: both filled on entry, empty on entry for an out
// value, and on an instance method of a generic type.
TEST(GenericMethods, OutAndByReferenceArgumentsComeBack) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t one = intHandle(1), two = intHandle(2);
    std::vector<Param> swap{ret(u"System.Void"), arg(u"System.Int32&", one, kOut),
                            arg(u"System.Int32&", two, kOut)};
    // The slots go in as 1 and 2 and must come back as 2 and 1.
    Reply r = invokeMethod(kStatic, u"Invoke.Generics", 0, u"Swap[System.Int32]", swap, invokeFixture());
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(show(swap[1].id), "System.Int32: 2");
    EXPECT_EQ(show(swap[2].id), "System.Int32: 1");

    std::vector<Param> make{ret(u"System.Boolean"), arg(u"Invoke.Square&", 0, kOut, invokeFixture())};
    // The out slot starts at zero, so the square it holds afterwards was made by the call. The
    // Boolean result comes back separately in slot 0.
    r = invokeMethod(kStatic, u"Invoke.Generics", 0, u"Make[Invoke.Square]", make, invokeFixture());
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(show(make[0].id), "System.Boolean: True");
    EXPECT_EQ(show(make[1].id), "Invoke.Square: Invoke.Square");

    // newBox stores "v", which is the value TryTake must hand back through its out slot.
    const std::int32_t box = newBox();
    std::vector<Param> take{ret(u"System.Boolean"), arg(u"System.String&", 0, kOut)};
    r = invokeMethod(kInstance, u"Invoke.Box`1[[System.String, mscorlib]]", box, u"TryTake[System.String]",
                     take, invokeFixture());
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(show(take[1].id), "System.String: v");
    // The handles released are those the slots hold now, not the ones first put in. The variables
    // one and two are never released by name, so the leak check also requires that the entry did
    // not leave the incoming handles behind.
    for (auto* params : {&swap, &make, &take})
        for (const Param& p : *params)
            if (p.id) release(p.id);
    release(box);
    leaks.expectNoLeaks();
}

// Checks that a generic call on an object tied to a thread is moved to that thread, by comparing
// thread ids that the fixture itself reports.
TEST(GenericMethods, RunOnTheThreadOfTheirUiObject) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    std::vector<std::int32_t> noFlags, noIds;
    std::int32_t worker = 0;
    ASSERT_EQ(createInstance(u"Invoke.Worker", noFlags, noIds, &worker, invokeFixture()).code, 0);
    std::vector<Param> own{ret(u"System.Int32")}, here{ret(u"System.Int32")};
    // This one asks the worker for its own thread and the next call, which is static and has no
    // target, reports the thread that calls are made on.
    ASSERT_EQ(invokeMethod(kInstance, u"Invoke.Worker", worker, u"OwnThreadId", own, invokeFixture()).code,
              0);
    ASSERT_EQ(invokeMethod(kStatic, u"Invoke.Worker", 0, u"CurrentThreadId", here, invokeFixture()).code, 0);
    // A precondition for the rest: if the two ids were equal, the later comparison would prove
    // nothing about where the method ran.
    ASSERT_NE(show(own[0].id), show(here[0].id));
    const std::int32_t five = intHandle(5);
    // Read after the preparatory calls, which could move the counter themselves, so that only the
    // call to Where lies between the two readings.
    const std::uint64_t direct = ql::CallPlan::directCallCount();
    std::vector<Param> where{ret(u"System.String"), arg(u"System.Int32", five),
                             arg(u"System.Int32&", 0, kOut)};
    Reply r =
        invokeMethod(kInstance, u"Invoke.Worker", worker, u"Where[System.Int32]", where, invokeFixture());
    ASSERT_EQ(r.code, 0) << r.text;
    EXPECT_EQ(show(where[0].id), "System.String: Int32=5");
    // Both sides are printed Int32 values, so equal text means equal thread ids.
    EXPECT_EQ(show(where[2].id), show(own[0].id)) << "the generic method ran on the worker's thread";
    EXPECT_EQ(ql::CallPlan::directCallCount(), direct) << "a marshalled call takes MethodBase.Invoke";
    for (std::int32_t id : {own[0].id, here[0].id, where[0].id, where[2].id, five, worker})
        release(id);
    leaks.expectNoLeaks();
}

// Runs through the ways a generic name can fail, in the order in which they are told apart: bad
// brackets, no matching definition, a type argument that does not resolve, and an exception. Each
// has its own code, and the text must name the exact reason.
TEST(GenericMethods, BadNamesAndArgumentsGetTheirCodesAndTexts) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t x = textHandle(u"x");
    // The string in has is only a part of the expected text. The common opening is checked
    // separately in the loop.
    struct Case {
        const char16_t* method;
        std::vector<Param> params;
        std::int32_t code;
        std::string has;
    };
    // Unbalanced or empty brackets are an invalid argument. A well-formed name with the wrong
    // arity or parameter types is a method not found, and the text lists the arities that exist.
    // Type arguments are counted from 1, so the unresolved second one of Pair is reported as 2. A
    // broken constraint, an open generic type or a missing type argument comes back as a .NET
    // exception. In the last case the name is fine and the method itself throws.
    const std::vector<Case> cases{
        {u"Name[", {ret(u"System.String")}, QL_ERR_INVALID_ARGUMENT, "a '[' without its ']'"},
        {u"Name]", {ret(u"System.String")}, QL_ERR_INVALID_ARGUMENT, "a ']' without its '['"},
        {u"Name[]", {ret(u"System.String")}, QL_ERR_INVALID_ARGUMENT, "an empty type argument"},
        {u"Name[System.Int32,]", {ret(u"System.String")}, QL_ERR_INVALID_ARGUMENT, "an empty type argument"},
        {u"Name[System.Int32]x",
         {ret(u"System.String")},
         QL_ERR_INVALID_ARGUMENT,
         "text after the closing ']'"},
        {u"[System.Int32]", {ret(u"System.String")}, QL_ERR_INVALID_ARGUMENT, "no method name before '['"},
        {u"Name[System.Int32,System.Int32]",
         {ret(u"System.String")},
         QL_ERR_METHOD_NOT_FOUND,
         "no generic method Name takes 2 type arguments (it takes 1)"},
        {u"Arity[System.Int32,System.Int32,System.Int32]",
         {ret(u"System.String"), arg(u"System.String", x)},
         QL_ERR_METHOD_NOT_FOUND,
         "(it takes 1 or 2)"},
        {u"Echo[System.Int32]",
         {ret(u"System.Int32"), arg(u"System.String", x)},
         QL_ERR_METHOD_NOT_FOUND,
         "no generic method Echo takes these parameter types"},
        {u"Missing[System.Int32]",
         {ret(u"System.String")},
         QL_ERR_METHOD_NOT_FOUND,
         "there is no generic method Missing"},
        {u"Name[No.Such.Type]",
         {ret(u"System.String")},
         QL_ERR_TYPE_NOT_FOUND,
         "the type argument 1 'No.Such.Type' of Name does not resolve"},
        {u"Pair[System.Int32,[No.Such, Nowhere]]",
         {ret(u"System.String"), arg(u"System.Int32", 0), arg(u"System.String", x)},
         QL_ERR_TYPE_NOT_FOUND,
         "the type argument 2 'No.Such, Nowhere' of Pair does not resolve"},
        {u"Kind[System.String]",
         {ret(u"System.String")},
         QL_ERR_DOTNET_EXCEPTION,
         "System.ArgumentException: the type argument 1 'System.String' of Kind violates the constraint of "
         "the "
         "generic parameter 'T' of System.String Kind[T]()"},
        {u"Sides[System.String]",
         {ret(u"System.Int32"), arg(u"System.String", x)},
         QL_ERR_DOTNET_EXCEPTION,
         "the type argument 1 'System.String' of Sides violates the constraint of the generic parameter 'T'"},
        {u"Name[System.Collections.Generic.List`1]",
         {ret(u"System.String")},
         QL_ERR_DOTNET_EXCEPTION,
         "the type argument 1 'System.Collections.Generic.List`1' of Name is an open generic type"},
        {u"Name",
         {ret(u"System.String")},
         QL_ERR_DOTNET_EXCEPTION,
         "has generic parameters that no type argument closes"},
        {u"Refuse[System.String]",
         {ret(u"System.String"), arg(u"System.String", x)},
         QL_ERR_DOTNET_EXCEPTION,
         "System.Reflection.TargetInvocationException: Exception has been thrown by the target of an "
         "invocation.\n\tInner Exception: System.InvalidOperationException: generic refused x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.method));
        // The table is const and the entry writes into its parameters, so each case works on a
        // copy.
        std::vector<Param> params = c.params;
        Reply r = invokeMethod(kStatic, u"Invoke.Generics", 0, c.method, params, invokeFixture());
        EXPECT_EQ(r.code, c.code) << r.text;
        // rfind with position 0 can match only at the start, which makes this a test for a prefix.
        // The method name must be echoed exactly as it was given, brackets included.
        EXPECT_EQ(r.text.rfind("Error calling static method Invoke.Generics." + u8(c.method), 0), 0u)
            << r.text;
        EXPECT_NE(r.text.find(c.has), std::string::npos) << r.text;
        EXPECT_EQ(params[0].id, 0) << "nothing is written back";
    }
    // A generic name on a class without generic methods, and brackets on a property or field name.
    std::vector<Param> add{ret(u"System.Int32"), arg(u"System.Int32", 0), arg(u"System.Int32", 0)};
    // Members is a class that the first test calls with a plain name. With brackets, the search
    // must look for generic definitions and report that Add has none.
    Reply r = invokeMethod(kStatic, u"Invoke.Members", 0, u"Add[System.Int32]", add, invokeFixture());
    EXPECT_EQ(r.code, QL_ERR_METHOD_NOT_FOUND);
    EXPECT_NE(r.text.find("there is no generic method Add"), std::string::npos) << r.text;
    // A real instance, so the refusal that follows is about the property's name and not about a
    // missing target.
    const std::int32_t widget = newWidget();
    std::int32_t value = 0;
    // The text shows the name with its brackets and says that only a method can carry type
    // arguments, where a lookup would have reported a missing property.
    r = invokeProperty(kInstance, u"Runtime.Widget", widget, u"Count[System.Int32]", value, corlib(),
                       u"System.Int32", true);
    EXPECT_EQ(r.code, QL_ERR_INVALID_ARGUMENT);
    EXPECT_NE(r.text.find("Error accessing property Runtime.Widget.Count[System.Int32]: only a method name"),
              std::string::npos)
        << r.text;
    // Empty brackets on a field get the same answer as filled ones. The complaint about an empty
    // type argument is reserved for method names.
    r = getSetField(kStatic, u"Runtime.Widget", 0, u"Touched[]", value, true);
    EXPECT_EQ(r.code, QL_ERR_INVALID_ARGUMENT);
    EXPECT_NE(r.text.find("only a method name can carry type arguments"), std::string::npos) << r.text;
    // Neither refused access may write to the value.
    EXPECT_EQ(value, 0);
    release(widget);
    release(x);
    leaks.expectNoLeaks();
}

// Arity exists with one and with two type parameters, and both take a single string. Without
// brackets nothing decides between them. Parse in the first test differs because it also has a
// plain method, which is preferred.
TEST(GenericMethods, OnlyARealAmbiguityStaysAnError) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    // Two generic definitions and no plain method: nothing to prefer.
    const std::int32_t x = textHandle(u"x");
    std::vector<Param> arity{ret(u"System.String"), arg(u"System.String", x)};
    Reply r = invokeMethod(kStatic, u"Invoke.Generics", 0, u"Arity", arity, invokeFixture());
    EXPECT_EQ(r.code, QL_ERR_DOTNET_EXCEPTION);
    EXPECT_NE(r.text.find("System.Reflection.AmbiguousMatchException"), std::string::npos) << r.text;
    // Two non-generic operators that differ only in their return types.
    std::vector<Param> implicit{ret(u"System.Int32"), arg(u"Invoke.Convertible", 0, 0, invokeFixture())};
    // The caller states System.Int32 as the return type, but that does not settle the choice
    // between the operators. The null argument is harmless because the call stops at the lookup.
    r = invokeMethod(kStatic, u"Invoke.Convertible", 0, u"op_Implicit", implicit, invokeFixture());
    EXPECT_EQ(r.code, QL_ERR_DOTNET_EXCEPTION);
    EXPECT_NE(r.text.find("System.Reflection.AmbiguousMatchException"), std::string::npos) << r.text;
    release(x);
    leaks.expectNoLeaks();
}

// A Missing object passed as an argument asks for the parameter's default. Where there is no
// default, the call must be refused with a message that names the parameter. Where there is one,
// or where the parameter can hold the object itself, the call goes ahead.
TEST(InvokeArguments, AMissingValueWithoutADefaultIsRefusedBeforeTheCall) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    std::vector<Param> missing{ret(u"System.Object")};
    ASSERT_EQ(invokeMethod(kStatic, u"Invoke.Optionals", 0, u"MissingValue", missing, invokeFixture()).code,
              0);
    // The same handle is passed in every case below, so no call may consume it.
    const std::int32_t value = missing[0].id;
    struct Case {
        const char16_t* method;
        const char16_t* type;
        std::int32_t flags;
        std::int32_t code;
        std::string has;
    };
    // Only the first case pins the full sentence, and the next three check the part naming the
    // parameter and the method. An object parameter accepts Missing as an ordinary value and
    // reports it. WithDefault receives 5, its default.
    const std::vector<Case> cases{
        // Each of the first two aborted the process inside the runtime's invoke; the third handed the
        // Missing object to a string parameter.
        {u"NoDefault", u"System.Int32", 0, QL_ERR_DOTNET_EXCEPTION,
         "System.ArgumentException: Missing.Value was passed for the parameter 'count' of the method "
         "Invoke.Optionals.NoDefault, which has no default value to stand in for it."},
        {u"NoDefaultRef", u"System.Int32&", kOut, QL_ERR_DOTNET_EXCEPTION,
         "the parameter 'count' of the method Invoke.Optionals.NoDefaultRef"},
        {u"NoDefaultString", u"System.String", 0, QL_ERR_DOTNET_EXCEPTION,
         "the parameter 'text' of the method Invoke.Optionals.NoDefaultString"},
        {u"Required", u"System.Int32", 0, QL_ERR_DOTNET_EXCEPTION,
         "the parameter 'count' of the method Invoke.Optionals.Required"},
        {u"NoDefaultObject", u"System.Object", 0, 0, "System.String: Missing"},
        {u"WithDefault", u"System.Int32", 0, 0, "System.String: count=5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(u8(c.method));
        // Built anew for each case, because the handles in it may be replaced by the call.
        std::vector<Param> call{ret(u"System.String"), arg(c.type, value, c.flags)};
        Reply r = invokeMethod(kStatic, u"Invoke.Optionals", 0, c.method, call, invokeFixture());
        EXPECT_EQ(r.code, c.code) << r.text;
        // Only a successful call yields a returned object to check and release.
        if (c.code == 0) {
            EXPECT_EQ(show(call[0].id), c.has);
            release(call[0].id);
        } else {
            EXPECT_NE(r.text.find(c.has), std::string::npos) << r.text;
            // This matters most for NoDefaultRef, whose argument is marked kOut and so could have
            // been written back.
            EXPECT_EQ(call[1].id, value) << "the argument's handle is untouched";
        }
    }
    release(value);
    leaks.expectNoLeaks();
}

// Arguments that need care before they reach the runtime's invoke: a reference of the wrong type,
// null pointers and a typed reference. The first and last must come back as ordinary errors, while
// the null pointers are accepted.
TEST(InvokeArguments, WhatTheRuntimesInvokeRefusesStaysAnError) {
    InDefaultDomain scope;
    HandleLeakCheck leaks;
    const std::int32_t text = textHandle(u"x"), zero = handleOf(ql::mono::boxInt32(0));
    std::int64_t none = 0;
    // Boxes a 64-bit zero by copying it from none. MemoryCopy has overloads for signed and
    // unsigned lengths, so the value must really be an Int64 to suit the types given in the call.
    const std::int32_t length = handleOf(mono_value_box(mono_domain_get(), mono_get_int64_class(), &none));
    struct Case {
        const char* name;
        const char16_t* type;
        const char16_t* method;
        std::vector<Param> params;
        std::int32_t code;
        std::string has;
    };
    // Swap[System.Int32] gets a string in its first slot, which must be reported as a failed
    // conversion. MemoryCopy gets two null pointers, but both lengths are zero, so no byte is read
    // or written and the call succeeds.
    const std::vector<Case> cases{
        {"a by-reference argument of the wrong type",
         u"Invoke.Generics",
         u"Swap[System.Int32]",
         {ret(u"System.Void"), arg(u"System.Int32&", text, kOut), arg(u"System.Int32&", zero, kOut)},
         QL_ERR_DOTNET_EXCEPTION,
         "System.ArgumentException: Object of type 'System.String' cannot be converted"},
        {"null pointers",
         u"System.Buffer",
         u"MemoryCopy",
         {ret(u"System.Void"), arg(u"System.Void*", 0), arg(u"System.Void*", 0), arg(u"System.Int64", length),
          arg(u"System.Int64", length)},
         0,
         ""},
        {"a typed reference",
         u"System.TypedReference",
         u"ToObject",
         {ret(u"System.Object"), arg(u"System.TypedReference", 0)},
         QL_ERR_DOTNET_EXCEPTION,
         "System.NotSupportedException"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Param> params = c.params;
        // The owner is chosen by the type's prefix: Invoke.Generics comes from the fixture, while
        // System.Buffer and System.TypedReference come from corlib. A case from a third assembly
        // would need another branch.
        HostAssembly& owner =
            std::u16string_view(c.type).starts_with(u"Invoke.") ? invokeFixture() : corlib();
        Reply r = invokeMethod(kStatic, c.type, 0, c.method, params, owner);
        EXPECT_EQ(r.code, c.code) << r.text;
        EXPECT_NE(r.text.find(c.has), std::string::npos) << r.text;
        // Slots may still hold the shared handles, as after a refused Swap. Releasing those here
        // would free them a second time when the test ends, so only handles that the call created
        // are released.
        for (const Param& p : params)
            if (p.id && p.id != text && p.id != zero && p.id != length) release(p.id);
    }
    for (std::int32_t id : {text, zero, length})
        release(id);
    leaks.expectNoLeaks();
}

} // namespace
