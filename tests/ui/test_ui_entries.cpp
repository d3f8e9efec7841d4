// Windows Forms through the object entry points: calls on a form whose message loop runs on its own thread,
// and on what the host obtained from it, run on that thread; everything else runs on the caller's.
#include "ObjectHost.h"
#include "UiTest.h"

#include <thread>

namespace {

using namespace qltest;

// Takes the simple name only: fixture(u"UiPart") gives the type UiFixture.UiPart in the assembly
// UiFixture, found at the path of UiFixture.dll.
TypeRef fixture(const char16_t* name) {
    return {u"UiFixture", u16(fixturePath("UiFixture.dll")), std::u16string(u"UiFixture.") + name};
}
const TypeRef kForm = fixture(u"UiForm");
const TypeRef kPart = fixture(u"UiPart");
const TypeRef kInvoker = fixture(u"ThreadInvoker");
const TypeRef kOleControl = fixture(u"OleControl");
const TypeRef kVoid = TypeRef::core(u"System.Void");
const TypeRef kInt = TypeRef::core(u"System.Int32");
const TypeRef kString = TypeRef::core(u"System.String");

// Gives each test a live form together with two thread ids to compare against, the form's and the
// caller's. A test asks an object which thread its member ran on and expects one of the two.
class UiEntries : public testing::Test {
  protected:
    // A fatal failure here skips the test body but not TearDown, so form stays 0 until the start
    // call has delivered a handle.
    void SetUp() override {
        std::vector<std::int32_t> ids{0};
        // The types, the flags and the ids are parallel lists whose entry 0 is the return value,
        // so ids[0] holds the new form after the call. A static method has no target, hence the 0
        // where an instance call passes a handle.
        ASSERT_TRUE(succeeded(host.invoke(1, kForm, 0, u"StartOnOwnThread", {kForm}, {0}, ids)));
        form = ids[0];
        ASSERT_NE(form, 0);
        std::int32_t id = 0;
        ASSERT_TRUE(succeeded(host.get(kForm, form, u"OwnThreadId", kInt, id)));
        // Even an int comes back as a handle, which has to be read with toInt and then closed.
        uiThread = host.toInt(id);
        host.close(id);
        callerThread = staticThreadId();
        // With equal ids, a call that was moved to the form's thread could not be told from one
        // that ran in place.
        ASSERT_NE(uiThread, callerThread);
    }
    void TearDown() override {
        // A test that has closed the form itself must set form to 0, or it would be closed a
        // second time here. The handle is released last because closeForm still calls through it.
        if (form) {
            closeForm();
            host.close(form);
        }
    }

    // UiProbe's method is static, so no object can draw the call to another thread and the answer
    // is the thread of whoever calls this helper.
    std::int32_t staticThreadId() const {
        std::vector<std::int32_t> ids{0};
        EXPECT_TRUE(succeeded(host.invoke(1, fixture(u"UiProbe"), 0, u"CurrentThreadId", {kInt}, {0}, ids)));
        std::int32_t value = host.toInt(ids[0]);
        host.close(ids[0]);
        return value;
    }
    // A failing call is reported with its text but the value is still returned, so the caller's
    // own comparison runs as well. For the form, tests pass CallThreadId, because there ThreadId
    // is read as a property.
    std::int32_t threadOf(const TypeRef& type, std::int32_t target,
                          const char16_t* method = u"ThreadId") const {
        std::int32_t value = -1;
        Reply reply = host.callInt(type, target, method, value);
        EXPECT_EQ(reply.code, 0) << reply.text;
        return value;
    }
    // Closing the form ends its message loop and with it the thread.
    void closeForm() {
        std::int32_t none = 0;
        EXPECT_TRUE(succeeded(host.call(kForm, form, u"Close", kVoid, none)));
        // The form travels as an argument of a static method and not as the target, so the
        // question is asked on the caller's thread while the form's own thread is ending.
        std::vector<std::int32_t> ids{0, form, host.fromInt(10000)};
        ASSERT_TRUE(succeeded(host.invoke(1, kForm, 0, u"ThreadEnded",
                                          {TypeRef::core(u"System.Boolean"), kForm, kInt}, {0, 1, 1}, ids)));
        // A .NET Boolean is one byte wide, so only the low byte of the int counts: 0x01 means true
        // whatever the bytes above it hold.
        EXPECT_NE(host.toInt(ids[0]) & 0xFF, 0) << "the UI thread ended";
        // ids[1] is the fixture's own form handle, which TearDown or the test still needs, so only
        // the result and the boxed limit are closed.
        host.close(ids[0]);
        host.close(ids[2]);
    }

    ObjectHost host{defaultTable()};
    std::int32_t form = 0;
    std::int32_t uiThread = 0;
    std::int32_t callerThread = 0;
};

// Covers the three ways into a member: a method call, a property read and a property write.
TEST_F(UiEntries, MethodsAndPropertiesOfTheFormRunOnItsThread) {
    EXPECT_EQ(threadOf(kForm, form, u"CallThreadId"), uiThread);
    std::int32_t id = 0;
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"ThreadId", kInt, id)));
    EXPECT_EQ(host.toInt(id), uiThread);
    host.close(id);

    std::int32_t note = host.fromString("from the host");
    ASSERT_TRUE(succeeded(host.set(kForm, form, u"Note", kString, note)));
    // A setter returns nothing, so the form records the thread its Note setter ran on and the test
    // reads that back.
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"SetterThreadId", kInt, id)));
    EXPECT_EQ(host.toInt(id), uiThread);
    host.close(id);
    host.close(note);
}

// An object can leave the form as a property value, as a method result or through a by-reference
// parameter. All three must lead back to the form's thread, and so must an object one step further
// away.
TEST_F(UiEntries, ObjectsObtainedFromTheFormFollowItToItsThread) {
    std::int32_t fromProperty = 0, fromResult = 0;
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"Part", kPart, fromProperty)));
    ASSERT_TRUE(succeeded(host.call(kForm, form, u"MakePart", kPart, fromResult)));
    std::vector<std::int32_t> ids{0, 0};
    TypeRef byRef = kPart;
    // .NET marks a by-reference type with a trailing "&", here UiFixture.UiPart&. The suffix goes
    // on a copy so that kPart stays usable for the other calls.
    byRef.name += u"&";
    ASSERT_TRUE(succeeded(host.invoke(0, kForm, form, u"GetPart", {kVoid, byRef}, {0, 2}, ids)));
    // Entry 0 is the void result and entry 1 the parameter. It went in as 0, so a handle other
    // than 0 shows that the member filled it.
    std::int32_t fromOut = ids[1];
    ASSERT_NE(fromOut, 0);
    for (std::int32_t part : {fromProperty, fromResult, fromOut}) {
        EXPECT_EQ(threadOf(kPart, part), uiThread);
        std::int32_t child = 0;
        ASSERT_TRUE(succeeded(host.get(kPart, part, u"Child", kPart, child)));
        EXPECT_EQ(threadOf(kPart, child), uiThread) << "obtained from an object obtained from the form";
        // The 1 drops the object's entry, its tie to the form's thread, along with the handle.
        host.close(child, 1);
        host.close(part, 1);
    }
}

// The same class as in the test above, but created by the host: where an object came from decides
// its thread, not its type.
TEST_F(UiEntries, ObjectsTheHostCreatedRunOnTheCallingThread) {
    std::int32_t part = 0;
    ASSERT_TRUE(succeeded(host.create(kPart, part)));
    EXPECT_EQ(threadOf(kPart, part), callerThread);
    host.close(part, 1);
}

// Follows one entry through its life: removed through one of two handles, registered again by a
// new read, then kept by a close without the flag.
TEST_F(UiEntries, ClosingAHandleWithTheRemoveFlagRemovesItsEntry) {
    // Part returns the same object every time: two handles, one entry.
    std::int32_t first = 0, second = 0;
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"Part", kPart, first)));
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"Part", kPart, second)));
    EXPECT_TRUE(succeeded(host.close(first, 1)));
    EXPECT_EQ(threadOf(kPart, second), callerThread) << "no entry: the call runs here";
    EXPECT_TRUE(succeeded(host.close(second, 1)))
        << "removing an entry that is gone only releases the handle";

    std::int32_t again = 0;
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"Part", kPart, again)));
    EXPECT_EQ(threadOf(kPart, again), uiThread) << "a new read registers it again";
    std::int32_t kept = 0;
    // This handle must be taken before the other is closed. A read after the close would register
    // the object again and hide a lost entry.
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"Part", kPart, kept)));
    EXPECT_TRUE(succeeded(host.close(again, 0)));
    EXPECT_EQ(threadOf(kPart, kept), uiThread) << "closing without the flag keeps the entry";
    host.close(kept, 1);
}

TEST_F(UiEntries, AMemberThatThrowsOnTheUiThreadReachesTheHostWithItsText) {
    std::int32_t none = 0;
    Reply reply = host.call(kForm, form, u"Fail", kVoid, none);
    EXPECT_EQ(reply.code, 1172);
    EXPECT_NE(reply.text.find("Error calling method UiFixture.UiForm.Fail"), std::string::npos) << reply.text;
    // The thread id inside the message proves that the exception was thrown on the form's thread
    // and carried over to the caller.
    EXPECT_NE(reply.text.find("System.InvalidOperationException: form refused on thread " +
                              std::to_string(uiThread)),
              std::string::npos)
        << reply.text;
    EXPECT_NE(reply.text.find("<append><b>System.InvalidOperationException</b>"), std::string::npos);
    // The exception must not end the message loop, so a further call has to get through to the
    // same thread.
    EXPECT_EQ(threadOf(kForm, form, u"CallThreadId"), uiThread) << "the form keeps working";
}

TEST_F(UiEntries, AUiThreadThatHasEndedGivesAnErrorNotAHang) {
    // The part is fetched while the form can still answer, so that its handle outlives the thread
    // its calls are sent to.
    std::int32_t part = 0;
    ASSERT_TRUE(succeeded(host.get(kForm, form, u"Part", kPart, part)));
    closeForm();
    // Both the form and an object obtained from it must be refused. They differ in the method that
    // reports the thread, which is picked below by type name.
    for (auto [type, target] : {std::pair{kForm, form}, std::pair{kPart, part}}) {
        std::int32_t value = 0;
        Reply reply =
            host.callInt(type, target, type.name == kForm.name ? u"CallThreadId" : u"ThreadId", value);
        EXPECT_EQ(reply.code, 1172);
        EXPECT_NE(reply.text.find("System.InvalidOperationException"), std::string::npos) << reply.text;
    }
    host.close(part, 1);
    host.close(form);
    // The form is already closed and its handle released, so TearDown must skip it.
    form = 0;
}

// The window outlives the thread that made it: the platform's Invoke would wait for ever.
TEST(UiEntriesEndedThread, AControlWhoseWindowThreadEndedRefusesMarshalledCalls) {
    // Does without the fixture, since the form made here has no running thread for TearDown to
    // close.
    ObjectHost host{defaultTable()};
    std::vector<std::int32_t> ids{0};
    ASSERT_TRUE(succeeded(host.invoke(1, kForm, 0, u"MakeOnEndedThread", {kForm}, {0}, ids)));
    const std::int32_t form = ids[0];
    std::int32_t value = 0;
    Reply reply = host.callInt(kForm, form, u"CallThreadId", value);
    EXPECT_EQ(reply.code, 1172);
    EXPECT_NE(reply.text.find("System.InvalidOperationException"), std::string::npos) << reply.text;
    // The wording tells this refusal from other exceptions of the same class.
    EXPECT_NE(reply.text.find("has ended"), std::string::npos) << reply.text;
    host.close(form);
}

// The invoker is created and used on a thread that then ends, and its worker is stopped, so only the host's
// handle kept it alive.
TEST(UiEntriesCollected, AnEntryWhoseControlWasCollectedIsDroppedAndTheCallRunsHere) {
    ObjectHost host{defaultTable()};
    std::int32_t part = 0, workerThread = 0, partThread = 0;
    std::thread([&] {
        std::int32_t invoker = 0;
        ASSERT_TRUE(succeeded(host.create(kInvoker, invoker)));
        ASSERT_TRUE(succeeded(host.call(kInvoker, invoker, u"MakePart", kPart, part)));
        std::int32_t id = 0;
        ASSERT_TRUE(succeeded(host.get(kInvoker, invoker, u"WorkerThreadId", kInt, id)));
        workerThread = host.toInt(id);
        host.close(id);
        // Has to come before StopWorker, because the call is carried out by the worker.
        ASSERT_TRUE(succeeded(host.callInt(kPart, part, u"ThreadId", partThread)));
        std::vector<std::int32_t> ids{0, invoker};
        ASSERT_TRUE(succeeded(host.invoke(1, kInvoker, 0, u"StopWorker", {kVoid, kInvoker}, {0, 1}, ids)));
        // Closed without the remove flag, and part stays open, so the part's entry is still there
        // when its control is collected.
        host.close(invoker);
    }).join();
    // An ASSERT inside the lambda leaves only the lambda, so the test has to check here that the
    // thread got as far as making the part.
    ASSERT_NE(part, 0);
    EXPECT_EQ(partThread, workerThread) << "while the invoker lives, calls on the part go to its worker";
    {
        InDefaultDomain scope;
        // Must succeed before the next call: as long as the invoker lives, the part's entry still
        // points to it.
        ASSERT_TRUE(ui::collectLastInvoker());
    }
    std::int32_t here = 0;
    ASSERT_TRUE(succeeded(host.callInt(kPart, part, u"ThreadId", here)));
    std::vector<std::int32_t> ids{0};
    // A static call from the same thread supplies the id that the part's answer is compared with.
    ASSERT_TRUE(succeeded(host.invoke(1, fixture(u"UiProbe"), 0, u"CurrentThreadId", {kInt}, {0}, ids)));
    EXPECT_EQ(here, host.toInt(ids[0]));
    host.close(ids[0]);
    host.close(part, 1);
}

// ---- The hook of created controls -------------------------------------------------------------------------

std::int32_t intProperty(const ObjectHost& host, const TypeRef& type, std::int32_t target,
                         const char16_t* name) {
    std::int32_t id = 0;
    Reply reply = host.get(type, target, name, kInt, id);
    EXPECT_EQ(reply.code, 0) << reply.text;
    std::int32_t value = host.toInt(id);
    host.close(id);
    return value;
}

std::int32_t intField(std::int32_t target, const char16_t* name) {
    // The record takes non-const pointers, hence the casts. They point into kOleControl's strings,
    // which outlive the call.
    QLAssembly assembly{const_cast<char16_t*>(kOleControl.assembly.c_str()),
                        const_cast<char16_t*>(kOleControl.path.c_str())};
    std::int32_t id = 0;
    EXPECT_EQ(
        defaultTable().DNGetSetField(0, &assembly, kOleControl.name.c_str(), target, name, &id, 1, nullptr),
        0);
    // The table returned a bare id, so a short-lived ObjectHost over the same table reads and
    // closes it.
    ObjectHost host{defaultTable()};
    std::int32_t value = host.toInt(id);
    host.close(id);
    return value;
}

TEST(UiEntriesControlHook, ACreatedControlWithAClientSiteIsShownOnceItsWindowExists) {
    ObjectHost host{defaultTable()};
    std::int32_t control = 0, none = 0;
    ASSERT_TRUE(succeeded(host.create(kOleControl, control)));
    ASSERT_TRUE(succeeded(host.call(kOleControl, control, u"AttachSite", kVoid, none)));
    // The site alone must not trigger anything. Checking for 0 here ties the single call counted
    // below to the making of the window.
    EXPECT_EQ(intProperty(host, kOleControl, control, u"ShowObjectCalls"), 0) << "no window yet";
    ASSERT_TRUE(succeeded(host.call(kOleControl, control, u"MakeWindow", kVoid, none)));
    EXPECT_EQ(intField(control, u"GetClientSiteCalls"), 1);
    EXPECT_EQ(intProperty(host, kOleControl, control, u"ShowObjectCalls"), 1);
    // Starts at -1 so that a call which writes nothing cannot pass for a count of 0.
    std::int32_t references = -1;
    ASSERT_TRUE(succeeded(host.callInt(kOleControl, control, u"OwnComReferences", references)));
    EXPECT_EQ(references, 0) << "the IUnknown and the IOleObject were released";
    ASSERT_TRUE(succeeded(host.callInt(kOleControl, control, u"SiteComReferences", references)));
    EXPECT_EQ(references, 0) << "the client site was released";
    // Dispose needs the handle, so it comes before the close.
    host.call(kOleControl, control, u"Dispose", kVoid, none);
    host.close(control);
}

// The counterpart of the test above, without AttachSite: the control is still asked once for its
// site, and what was taken for asking must be released here too.
TEST(UiEntriesControlHook, ACreatedControlWithoutAClientSiteIsLeftAlone) {
    ObjectHost host{defaultTable()};
    std::int32_t control = 0, none = 0;
    ASSERT_TRUE(succeeded(host.create(kOleControl, control)));
    ASSERT_TRUE(succeeded(host.call(kOleControl, control, u"MakeWindow", kVoid, none)));
    EXPECT_EQ(intField(control, u"GetClientSiteCalls"), 1) << "asked, found none";
    std::int32_t references = -1;
    ASSERT_TRUE(succeeded(host.callInt(kOleControl, control, u"OwnComReferences", references)));
    EXPECT_EQ(references, 0);
    host.call(kOleControl, control, u"Dispose", kVoid, none);
    host.close(control);
}

} // namespace
