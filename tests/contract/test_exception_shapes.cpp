// Exceptions in every awkward shape, raised by members on the calling thread and on a form's UI thread, and
// by the conversion of an object that cannot be turned into text: each reaches the host as code 1172 and its
// whole text (the wrapper, one line per exception of the chain, the root cause's type), and the domain takes
// the next call.
#include "ContractTest.h"

#include "platform/Managed.h"
#include "qlrt.h"

#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace qltest;
using namespace qltest::contract;

namespace {

// The line reflection puts in front of what an invoked member throws: once for a direct call,
// twice for one marshalled to a form.
const std::string kInvocation =
    "System.Reflection.TargetInvocationException: Exception has been thrown by the target of an invocation.";

// The text of a wrapped failure: the wrapper, then the chain outermost first, then the root cause's type.
std::string wrappedText(const std::string& wrapper, const std::vector<std::string>& chain) {
    // With wrapper "W" and chain {"A: x", "B: y"} the result is "W, (A: x\n\tInner Exception: B:
    // y) <append><b>B</b>". An empty wrapper drops the parentheses as well.
    std::string detailed;
    for (const std::string& line : chain)
        detailed += (detailed.empty() ? "" : "\n\tInner Exception: ") + line;
    // The root cause's type is the last line up to its first colon, so the chain must hold at
    // least one line.
    const std::string root = chain.back().substr(0, chain.back().find(':'));
    return (wrapper.empty() ? detailed : wrapper + ", (" + detailed + ")") + " <append><b>" + root + "</b>";
}

// Outermost first, `depth` lines in all: chainOf(3) gives "level 2", "level 1" and "root cause",
// and chainOf(1) the root cause alone.
std::vector<std::string> chainOf(int depth) {
    std::vector<std::string> lines;
    for (int level = depth - 1; level >= 1; --level)
        lines.push_back("System.InvalidOperationException: level " + std::to_string(level));
    lines.push_back("System.FormatException: root cause");
    return lines;
}

template <typename... Lines> std::vector<std::string> invoked(Lines... lines) {
    return {kInvocation, lines...};
}

// A call with one vector picks this overload, since a non-template wins over a template that
// matches equally well. The template above takes the lines as separate strings.
std::vector<std::string> invoked(std::vector<std::string> lines) {
    lines.insert(lines.begin(), kInvocation);
    return lines;
}

// A member run through the form's Invoke: the platform wraps it once for the member, once for the delegate.
template <typename... Lines> std::vector<std::string> marshalled(Lines... lines) {
    // The lines are packed into a vector first, so both calls reach the vector overload and each
    // puts one wrapper in front: one line in gives three lines out.
    return invoked(invoked(std::vector<std::string>{lines...}));
}

std::vector<std::string> marshalled(std::vector<std::string> lines) {
    return invoked(invoked(std::move(lines)));
}

// Calls a static member of Contract.Shapes that is expected to fail. It takes over the argument
// ids and releases them after the call, so a caller can pass freshly made handles and forget them.
Reply callShape(const char16_t* method, std::vector<Param> arguments = {}) {
    std::vector<Param> call{{&corlib(), u"System.Void"}};
    call.insert(call.end(), arguments.begin(), arguments.end());
    Reply reply = invokeMethod(kStatic, u"Contract.Shapes", 0, method, call, contractFixture());
    EXPECT_EQ(call[0].id, 0) << "a failed call hands out no result";
    // Starts at 1 because element 0 is the return slot, which was just checked to hold no id.
    for (std::size_t i = 1; i < call.size(); ++i)
        release(call[i].id);
    return reply;
}

// Makes a handle to a boxed depth. The callee it is passed to releases it.
Param depthArgument(int depth) {
    InDefaultDomain scope;
    return {&corlib(), u"System.Int32", 0, intHandle(depth)};
}

// A failed creation names the class twice: by its short name, then with its full name and
// assembly.
const std::string kBrokenCreation =
    "Error creating instance of BrokenInitializer in assembly Contract.BrokenInitializer, ContractFixture, "
    "Version=0.0.0.0, Culture=neutral, PublicKeyToken=null";

Reply createBroken() {
    std::vector<std::int32_t> none;
    std::int32_t instance = 0;
    Reply reply = createInstance(u"Contract.BrokenInitializer", none, none, &instance, contractFixture());
    EXPECT_EQ(instance, 0);
    return reply;
}

// The conversion asks the object for its text itself: nothing wraps what that raises.
Reply convertUnprintable() {
    // Two calls: the first makes the object and must succeed, the second is the failing conversion
    // under test.
    std::vector<Param> call{{&corlib(), u"System.Object"}};
    Reply made = invokeMethod(kStatic, u"Contract.Shapes", 0, u"MakeUnprintable", call, contractFixture());
    EXPECT_EQ(made.code, 0) << made.text;
    IqlTypeDescriptor* string = QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL);
    LStrHandle text = nullptr, error = nullptr;
    // The free flag is 1, so the id is given up even though the conversion fails, and there is
    // nothing left here to release.
    const std::int32_t code = defaultTable().DNConvertToQLType(&call[0].id, &text, string, 1, &error);
    EXPECT_EQ(call[0].id, 0) << "freed with the conversion";
    EXPECT_EQ(text, nullptr) << "a failed conversion leaves no string";
    QLRTTypeRelease(string);
    return replyOf(code, error);
}

// On a host thread of its own, which then makes one more call: an abort ends the member, not the thread.
Reply abortOnOwnThread() {
    Reply reply;
    std::thread host([&] {
        reply = callShape(u"AbortCaller");
        expectNextCallWorks();
    });
    // The lambda writes `reply` by reference, so the thread must have ended before the value is
    // read and returned.
    host.join();
    return reply;
}

// The call is stored and not made while the table is built. Handles that a shape creates for its
// arguments therefore fall inside the leak check of its own round.
struct Shape {
    const char* name;
    std::function<Reply()> call;
    std::string text;
};

TEST(ExceptionShapes, EachReachesTheHostAsItsCodeAndWholeText) {
    const std::string calling = "Error calling static method Contract.Shapes.";
    // Most rows expect the reflection wrapper in front of the thrown exception. The aborted thread
    // and the failed conversion do not: their chains start with the exception itself, and the
    // conversion has no "Error calling" text either. The chain of 5000 shows that a long text
    // arrives uncut.
    const Shape shapes[] = {
        {"a null message", [] { return callShape(u"NullMessage"); },
         wrappedText(calling + "NullMessage", invoked("Contract.NullMessageException: <no msg>"))},
        {"an exception whose ToString throws", [] { return callShape(u"Unprintable"); },
         wrappedText(calling + "Unprintable",
                     invoked("Contract.UnprintableException: its own text refuses"))},
        {"an exception whose Message throws", [] { return callShape(u"Unreadable"); },
         wrappedText(calling + "Unreadable", invoked("Contract.UnreadableException: <no msg>"))},
        {"a failing type initializer", [] { return callShape(u"Initializer"); },
         wrappedText(calling + "Initializer",
                     invoked("System.TypeInitializationException: The type initializer for "
                             "'Contract.BrokenInitializer' threw an exception.",
                             "System.InvalidOperationException: initializer refused"))},
        {"OutOfMemoryException thrown", [] { return callShape(u"OutOfMemory"); },
         wrappedText(calling + "OutOfMemory",
                     invoked("System.OutOfMemoryException: Insufficient memory to continue the execution of "
                             "the program."))},
        {"an allocation the runtime cannot make", [] { return callShape(u"Exhaust"); },
         wrappedText(calling + "Exhaust", invoked("System.OutOfMemoryException: Out of memory"))},
        {"an inner chain 50 deep", [] { return callShape(u"ThrowChain", {depthArgument(50)}); },
         wrappedText(calling + "ThrowChain", invoked(chainOf(50)))},
        {"an inner chain 5000 deep", [] { return callShape(u"ThrowChain", {depthArgument(5000)}); },
         wrappedText(calling + "ThrowChain", invoked(chainOf(5000)))},
        {"a failing type initializer, met by a constructor", createBroken,
         wrappedText(kBrokenCreation, invoked("System.TypeInitializationException: The type initializer for "
                                              "'Contract.BrokenInitializer' threw an exception.",
                                              "System.InvalidOperationException: initializer refused"))},
        {"the calling thread aborted", abortOnOwnThread,
         wrappedText(calling + "AbortCaller",
                     {"System.Threading.ThreadAbortException: Thread was being aborted."})},
        {"an object whose text throws an exception whose ToString throws, converted to a string",
         convertUnprintable, wrappedText("", {"Contract.UnprintableException: its own text refuses"})},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // Started before the call and evaluated before expectNextCallWorks, so it covers exactly
        // the handles this shape made.
        HandleLeakCheck leaks;
        const Reply reply = shape.call();
        EXPECT_EQ(reply.code, 1172);
        EXPECT_EQ(reply.text, shape.text);
        leaks.expectNoLeaks();
        expectNextCallWorks();
    }
}

// A form running its own message loop on its own thread; its members run there.
class ShapeForm {
  public:
    // StartOnOwnThread returns the running form in the return slot. Its id is the target of each
    // later call and belongs to this object.
    ShapeForm() {
        std::vector<Param> call{{&contractFixture(), u"Contract.ShapeForm"}};
        const Reply made =
            invokeMethod(kStatic, u"Contract.ShapeForm", 0, u"StartOnOwnThread", call, contractFixture());
        EXPECT_EQ(made.code, 0) << made.text;
        m_id = call[0].id;
    }
    // Close goes through the same id, so it has to come before the release.
    ~ShapeForm() {
        EXPECT_EQ(call(u"Close").code, 0);
        release(m_id);
    }
    // With `result` the member is declared to return Int32, and the caller receives the id of the
    // boxed value and must release it. Without it the return type is Void. The argument ids are
    // released here in both cases.
    Reply call(const char16_t* method, std::vector<Param> arguments = {},
               std::int32_t* result = nullptr) const {
        std::vector<Param> call{{&corlib(), result ? u"System.Int32" : u"System.Void"}};
        call.insert(call.end(), arguments.begin(), arguments.end());
        Reply reply = invokeMethod(kInstance, u"Contract.ShapeForm", m_id, method, call, contractFixture());
        for (std::size_t i = 1; i < call.size(); ++i)
            release(call[i].id);
        if (result) *result = call[0].id;
        return reply;
    }

  private:
    std::int32_t m_id = 0;
};

// Reads the boxed Int32 and then releases its id, so each id can be passed in once.
std::int32_t threadIdOf(std::int32_t id) {
    InDefaultDomain scope;
    const std::int32_t value = ql::mono::unbox<std::int32_t>(ql::ObjectId(id).Target());
    release(id);
    return value;
}

TEST(ExceptionShapes, RaisedOnAUiThreadEachReachesTheHostAsItsCodeAndWholeText) {
    // Made before the leak checks of the loop, so its handle is not counted. One form serves all
    // the shapes, which means its UI thread has to survive each exception.
    ShapeForm form;
    std::int32_t uiThread = 0, callerThread = 0;
    ASSERT_EQ(form.call(u"ThreadId", {}, &uiThread).code, 0);
    std::vector<Param> call{{&corlib(), u"System.Int32"}};
    ASSERT_EQ(invokeMethod(kStatic, u"Contract.Shapes", 0, u"ThreadId", call, contractFixture()).code, 0);
    callerThread = call[0].id;
    // Without this the doubled wrapper below would be expected from calls that might never have
    // changed threads.
    ASSERT_NE(threadIdOf(uiThread), threadIdOf(callerThread)) << "the form's members run on its own thread";

    // An instance member is reported as "method", where the shapes above expect "static method".
    const std::string calling = "Error calling method Contract.ShapeForm.";
    const Shape shapes[] = {
        {"a null message", [&] { return form.call(u"NullMessage"); },
         wrappedText(calling + "NullMessage", marshalled("Contract.NullMessageException: <no msg>"))},
        {"an exception whose ToString throws", [&] { return form.call(u"Unprintable"); },
         wrappedText(calling + "Unprintable",
                     marshalled("Contract.UnprintableException: its own text refuses"))},
        {"a failing type initializer", [&] { return form.call(u"Initializer", {}, nullptr); },
         wrappedText(calling + "Initializer",
                     marshalled("System.TypeInitializationException: The type initializer for "
                                "'Contract.BrokenInitializer' threw an exception.",
                                "System.InvalidOperationException: initializer refused"))},
        {"an inner chain 50 deep", [&] { return form.call(u"ThrowChain", {depthArgument(50)}); },
         wrappedText(calling + "ThrowChain", marshalled(chainOf(50)))},
    };
    // The same round as for the calling thread. The follow-up call runs on the calling thread, not
    // on the form's.
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        HandleLeakCheck leaks;
        const Reply reply = shape.call();
        EXPECT_EQ(reply.code, 1172);
        EXPECT_EQ(reply.text, shape.text);
        leaks.expectNoLeaks();
        expectNextCallWorks();
    }
}

} // namespace
