// The UI control table and the marshalling rule, driven directly: table semantics on plain objects, and the
// parts of the rule that the entry points cannot show (test_ui_entries.cpp covers the calls themselves).
#include "UiTest.h"

#include "platform/GcHandle.h"
#include "runtime/SyncInvokeTable.h"

#include <functional>
#include <thread>

namespace {

using namespace qltest;
using namespace qltest::ui;
using ql::SyncInvokeTable;
using ql::mono::GcHandle;

// A managed string is an object, so the cast is enough. Each call makes a new string, which lets
// the tests use keys that are equal without being the same object.
MonoObject* text(const char16_t* value) {
    return reinterpret_cast<MonoObject*>(ql::mono::str(value));
}

// A bare System.Object: it equals only itself and is no ISynchronizeInvoke, so the table can find
// nothing in it but what was registered.
MonoObject* newObject() {
    return mono_object_new(mono_domain_get(), mono_get_object_class());
}

TEST(SyncInvokeTable, EveryOperationRefusesANullKey) {
    InDefaultDomain scope;
    SyncInvokeTable table;
    // A valid control, so that in AddControl only the null key can be the cause of the exception.
    MonoObject* control = newObject();
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"AddControl", [&] { table.AddControl(nullptr, control); }},
        {"RemoveControl", [&] { table.RemoveControl(nullptr); }},
        {"LookupControl", [&] { table.LookupControl(nullptr); }},
        {"UiObjectOf", [&] { table.UiObjectOf(nullptr); }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        EXPECT_EQ(raisedBy(operation).type, "System.ArgumentNullException");
    }
}

// Keys are matched by equality, not by identity, for strings as well as boxed numbers.
TEST(SyncInvokeTable, EqualKeysShareOneEntryAndTheControlAddedLastWins) {
    InDefaultDomain scope;
    SyncInvokeTable table;
    // The handles keep the objects alive and reachable while later calls allocate and may start a
    // collection.
    GcHandle first(newObject()), second(newObject());
    GcHandle oneText(text(u"same text")), otherText(text(u"same text"));
    // Without two distinct objects the lookups below would pass for a table that compares
    // references.
    ASSERT_NE(oneText.target(), otherText.target());
    table.AddControl(oneText.target(), first.target());
    EXPECT_EQ(table.LookupControl(otherText.target()), first.target());
    // An equal key replaces the control of the existing entry, so the first key finds the second
    // control from here on.
    table.AddControl(otherText.target(), second.target());
    EXPECT_EQ(table.LookupControl(oneText.target()), second.target());

    // Each boxInt32 call makes a new box, so the lookup below succeeds only by value.
    table.AddControl(ql::mono::boxInt32(42), first.target());
    EXPECT_EQ(table.LookupControl(ql::mono::boxInt32(42)), first.target()) << "equal boxed numbers";
    EXPECT_EQ(table.LookupControl(ql::mono::boxInt32(43)), nullptr);
}

TEST(SyncInvokeTable, RemovingDropsTheEntryAndAnAbsentKeyChangesNothing) {
    InDefaultDomain scope;
    SyncInvokeTable table;
    GcHandle control(newObject()), kept(text(u"kept")), dropped(text(u"dropped"));
    table.AddControl(kept.target(), control.target());
    table.AddControl(dropped.target(), control.target());
    // Removes through a new string that equals the key. The second call then finds the key gone
    // and the third one was never there; neither may raise or touch the other entry.
    table.RemoveControl(text(u"dropped"));
    table.RemoveControl(text(u"dropped"));
    table.RemoveControl(text(u"never added"));
    EXPECT_EQ(table.LookupControl(dropped.target()), nullptr);
    EXPECT_EQ(table.LookupControl(kept.target()), control.target());
}

TEST(SyncInvokeTable, AnEntryWhoseControlWasCollectedIsDroppedAndItsKeyHasNoUiObject) {
    InDefaultDomain scope;
    SyncInvokeTable table;
    GcHandle key(text(u"orphan"));
    // The invoker is made and registered on a thread that then ends, so no stack of ours still points at it.
    std::thread([&] {
        // The domain scope of the test covers only its own thread, so this one enters the domain
        // for itself.
        InDefaultDomain inner;
        // The new invoker goes straight into the table and is kept nowhere else, so it can survive
        // only if the table itself holds it.
        table.AddControl(key.target(), newFixture("ThreadInvoker"));
    }).join();
    // An ASSERT, because the lookups below mean nothing while the invoker is still alive.
    ASSERT_TRUE(collectLastInvoker());
    EXPECT_EQ(table.LookupControl(key.target()), nullptr);
    // The entry is gone and the key, a string, is no control itself, so neither way leads to a UI
    // object.
    EXPECT_EQ(table.UiObjectOf(key.target()), nullptr);
    // A later registration for the same key starts a fresh entry.
    GcHandle control(newObject());
    table.AddControl(key.target(), control.target());
    EXPECT_EQ(table.LookupControl(key.target()), control.target());
}

// A form with its own message loop, closed (which ends its thread) when the test ends.
class MarshallingRule : public testing::Test {
  protected:
    void SetUp() override {
        m_form = GcHandle(callFixture(formClass(), nullptr, "StartOnOwnThread"));
        m_uiThread = intResult(callFixture(formClass(), m_form.target(), "get_OwnThreadId"));
        // If both ids were equal, calls to the form would need no marshalling and the tests would
        // prove nothing.
        ASSERT_NE(m_uiThread, currentThreadId());
    }
    void TearDown() override {
        // Empty when SetUp failed before the form was started; there is then no window to close.
        if (MonoObject* form = m_form.target()) {
            // Goes through the table under test so that Close runs on the form's own thread, as
            // Windows Forms requires of calls on a control.
            table.InvokeMethod(form, methodInfo(formClass(), u"Close"), form, nullptr);
            std::int32_t wait = 10000;
            // Mono's calling convention: an object is passed as itself, a value type by its
            // address. The wait is 10000 milliseconds at most.
            void* args[] = {form, &wait};
            EXPECT_TRUE(
                ql::mono::unbox<MonoBoolean>(callFixture(formClass(), nullptr, "ThreadEnded", args, 2)));
        }
    }
    static MonoClass* formClass() { return fixtureClass("UiForm"); }
    MonoObject* form() const { return m_form.target(); }

    // Declared first on purpose: members are built in order and destroyed in reverse, so the
    // domain is entered before the table and the handle exist and left after they are gone.
    InDefaultDomain m_scope;
    SyncInvokeTable table;
    GcHandle m_form;
    std::int32_t m_uiThread = 0;
};

TEST_F(MarshallingRule, AControlIsItsOwnUiObjectAndIsNeverRegistered) {
    EXPECT_EQ(table.UiObjectOf(form()), form());
    MonoObject* other = newFixture("ThreadInvoker");
    // The value comes first, then the object it was read from. The form is a UI object in its own
    // right, so the table must ignore the other one.
    table.RegisterResult(form(), other);
    EXPECT_EQ(table.LookupControl(form()), nullptr) << "a value that is an ISynchronizeInvoke is not added";
    EXPECT_EQ(table.UiObjectOf(newObject()), nullptr) << "an unregistered plain object has none";
}

TEST(MarshallingRuleOnThisThread, AControlWhoseWindowIsOursIsCalledDirectly) {
    InDefaultDomain scope;
    SyncInvokeTable table;
    MonoClass* plain = fixtureClass("PlainControl");
    GcHandle control(newFixture("PlainControl"));
    // The window belongs to the thread that creates it, here the test's own, and that is what
    // makes InvokeRequired false.
    callFixture(plain, control.target(), "MakeWindow");
    ASSERT_EQ(table.UiObjectOf(control.target()), control.target());
    // Posting to this very thread while it waits would never run; InvokeRequired is false, so nothing is.
    MonoObject* id =
        table.InvokeMethod(control.target(), methodInfo(plain, u"CallThreadId"), control.target(), nullptr);
    // The method reports the thread it ran on; equal ids show that it was called in place.
    EXPECT_EQ(intResult(id), currentThreadId());
    static const ql::mono::Method kDispose{"System", "System.ComponentModel", "Component", "Dispose()"};
    // Disposed on the thread that made the window, since a window can be destroyed only by its own
    // thread.
    kDispose.call(control.target());
}

TEST_F(MarshallingRule, TheSameTextReadFromTwoControlsMapsToTheControlReadLast) {
    GcHandle second(newFixture("ThreadInvoker"));
    MonoObject* fromForm =
        table.InvokeMethod(form(), methodInfo(formClass(), u"SharedText"), form(), nullptr);
    table.RegisterResult(fromForm, form());
    // A different string object with the same text as the one read from the form. It therefore
    // takes over the form's entry, and the value read from the form now leads to the second
    // control.
    table.RegisterResult(text(u"shared text"), second.target());
    EXPECT_EQ(table.UiObjectOf(fromForm), second.target());
}

} // namespace
