// The UI control table and the marshalling rule, driven directly: table semantics on plain objects, and the
// rule on a real form whose message loop runs on its own thread.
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

MonoObject* text(const char16_t* value) {
    return reinterpret_cast<MonoObject*>(ql::mono::str(value));
}

MonoObject* newObject() {
    return mono_object_new(mono_domain_get(), mono_get_object_class());
}

MonoArray* arguments(int count) {
    return mono_array_new(mono_domain_get(), mono_get_object_class(), static_cast<uintptr_t>(count));
}

TEST(SyncInvokeTable, EveryOperationRefusesANullKey) {
    InDefaultDomain scope;
    SyncInvokeTable table;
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

TEST(SyncInvokeTable, EqualKeysShareOneEntryAndTheControlAddedLastWins) {
    InDefaultDomain scope;
    SyncInvokeTable table;
    GcHandle first(newObject()), second(newObject());
    GcHandle oneText(text(u"same text")), otherText(text(u"same text"));
    ASSERT_NE(oneText.target(), otherText.target());
    table.AddControl(oneText.target(), first.target());
    EXPECT_EQ(table.LookupControl(otherText.target()), first.target());
    table.AddControl(otherText.target(), second.target());
    EXPECT_EQ(table.LookupControl(oneText.target()), second.target());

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
        InDefaultDomain inner;
        table.AddControl(key.target(), newFixture("ThreadInvoker"));
    }).join();
    ASSERT_TRUE(collectLastInvoker());
    EXPECT_EQ(table.LookupControl(key.target()), nullptr);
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
        ASSERT_NE(m_uiThread, currentThreadId());
    }
    void TearDown() override {
        if (MonoObject* form = m_form.target()) {
            table.InvokeMethod(form, methodInfo(formClass(), u"Close"), form, nullptr);
            std::int32_t wait = 10000;
            void* args[] = {form, &wait};
            EXPECT_TRUE(
                ql::mono::unbox<MonoBoolean>(callFixture(formClass(), nullptr, "ThreadEnded", args, 2)));
        }
    }
    static MonoClass* formClass() { return fixtureClass("UiForm"); }
    MonoObject* form() const { return m_form.target(); }

    InDefaultDomain m_scope;
    SyncInvokeTable table;
    GcHandle m_form;
    std::int32_t m_uiThread = 0;
};

TEST_F(MarshallingRule, AControlIsItsOwnUiObjectAndIsNeverRegistered) {
    EXPECT_EQ(table.UiObjectOf(form()), form());
    MonoObject* other = newFixture("ThreadInvoker");
    table.RegisterResult(form(), other);
    EXPECT_EQ(table.LookupControl(form()), nullptr) << "a value that is an ISynchronizeInvoke is not added";
    EXPECT_EQ(table.UiObjectOf(newObject()), nullptr) << "an unregistered plain object has none";
}

TEST_F(MarshallingRule, CallsOnTheFormRunOnItsThread) {
    MonoObject* id = table.InvokeMethod(form(), methodInfo(formClass(), u"CallThreadId"), form(), nullptr);
    EXPECT_EQ(intResult(id), m_uiThread);
    EXPECT_EQ(intResult(table.GetValue(form(), propertyInfo(formClass(), u"ThreadId"), form())), m_uiThread);
    table.SetValue(form(), propertyInfo(formClass(), u"Note"), form(), text(u"written"));
    EXPECT_EQ(intResult(table.GetValue(form(), propertyInfo(formClass(), u"SetterThreadId"), form())),
              m_uiThread);
    EXPECT_EQ(ql::mono::toU16(reinterpret_cast<MonoString*>(
                  table.GetValue(nullptr, propertyInfo(formClass(), u"Note"), form()))),
              u"written");
}

TEST_F(MarshallingRule, ObjectsObtainedFromTheFormFollowItToItsThread) {
    MonoClass* part = fixtureClass("UiPart");
    MonoObject* fromProperty = table.GetValue(form(), propertyInfo(formClass(), u"Part"), form());
    MonoArray* out = arguments(1);
    table.InvokeMethod(form(), methodInfo(formClass(), u"GetPart"), form(), out);
    MonoObject* fromOut = mono_array_get(out, MonoObject*, 0);
    ASSERT_NE(fromOut, nullptr) << "the out argument comes back in the argument array";
    for (MonoObject* value : {fromProperty, fromOut}) {
        EXPECT_EQ(table.UiObjectOf(value), nullptr) << "not registered before RegisterResult";
        table.RegisterResult(value, form());
        MonoObject* ui = table.UiObjectOf(value);
        EXPECT_EQ(ui, form());
        EXPECT_EQ(intResult(table.InvokeMethod(ui, methodInfo(part, u"ThreadId"), value, nullptr)),
                  m_uiThread);
    }
}

TEST(MarshallingRuleOnThisThread, AControlWhoseWindowIsOursIsCalledDirectly) {
    InDefaultDomain scope;
    SyncInvokeTable table;
    MonoClass* plain = fixtureClass("PlainControl");
    GcHandle control(newFixture("PlainControl"));
    callFixture(plain, control.target(), "MakeWindow");
    ASSERT_EQ(table.UiObjectOf(control.target()), control.target());
    // Posting to this very thread while it waits would never run; InvokeRequired is false, so nothing is.
    MonoObject* id =
        table.InvokeMethod(control.target(), methodInfo(plain, u"CallThreadId"), control.target(), nullptr);
    EXPECT_EQ(intResult(id), currentThreadId());
    static const ql::mono::Method kDispose{"System", "System.ComponentModel", "Component", "Dispose()"};
    kDispose.call(control.target());
}

TEST_F(MarshallingRule, AMarshalledFailureCarriesTheMembersException) {
    Raised marshalled =
        raisedBy([&] { table.InvokeMethod(form(), methodInfo(formClass(), u"Fail"), form(), nullptr); });
    EXPECT_EQ(marshalled.type, "System.Reflection.TargetInvocationException");
    EXPECT_EQ(marshalled.innermostType, "System.InvalidOperationException");
    EXPECT_EQ(marshalled.innermostMessage, "form refused on thread " + std::to_string(m_uiThread));
}

TEST_F(MarshallingRule, TheSameTextReadFromTwoControlsMapsToTheControlReadLast) {
    GcHandle second(newFixture("ThreadInvoker"));
    MonoObject* fromForm =
        table.InvokeMethod(form(), methodInfo(formClass(), u"SharedText"), form(), nullptr);
    table.RegisterResult(fromForm, form());
    table.RegisterResult(text(u"shared text"), second.target());
    EXPECT_EQ(table.UiObjectOf(fromForm), second.target());
}

TEST_F(MarshallingRule, AnEndedUiThreadGivesAnErrorNotAHang) {
    MonoObject* value = table.GetValue(form(), propertyInfo(formClass(), u"Part"), form());
    table.RegisterResult(value, form());
    table.InvokeMethod(form(), methodInfo(formClass(), u"Close"), form(), nullptr);
    std::int32_t wait = 10000;
    void* args[] = {form(), &wait};
    ASSERT_TRUE(ql::mono::unbox<MonoBoolean>(callFixture(formClass(), nullptr, "ThreadEnded", args, 2)));
    MonoClass* part = fixtureClass("UiPart");
    for (MonoObject* target : {form(), value}) {
        Raised ended = raisedBy([&] {
            table.InvokeMethod(table.UiObjectOf(target), methodInfo(part, u"ThreadId"), target, nullptr);
        });
        EXPECT_EQ(ended.type, "System.InvalidOperationException");
    }
    m_form.reset();
}

} // namespace
