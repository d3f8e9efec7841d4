/*
 * Drives tasks and the library's TaskWatch through the entry points, and checks that what they
 * used is given back. Arguments become handles, a static call turns them into a task, and a watch
 * on that task raises Completed, whose arguments CompletionRecorder reads while the event is being
 * delivered. SettledCounts compares live counts before and after a scenario, polling because a
 * dispatch may still be finishing on another thread. WeakTarget answers the separate question of
 * whether the object behind an id can be collected.
 */
#include "TaskHost.h"

#include "core/ObjectId.h"
#include "platform/Managed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <mono/metadata/object.h>

namespace qltest {
namespace {

constexpr const char16_t* kWatch = u"Orvanta.Quorlan110.TaskWatch";
constexpr const char16_t* kArgs = u"Orvanta.Quorlan110.TaskCompletedEventArgs";

// The text of the object behind a new handle, which is released.
std::string shown(std::int32_t id) {
    std::string text = show(id);
    if (id != 0) release(id);
    return text;
}

// Reads one property of the event arguments as show() text and releases the handle it got. A
// failed read comes back as text starting with "error" and its code, so it surfaces in the
// recorded completion instead of stopping the handler.
std::string argsProperty(std::int32_t args, const char16_t* name, const char16_t* type) {
    std::int32_t value = 0;
    LStrHandle error = nullptr;
    const std::int32_t code = defaultTable().DNInvokeProperty(kInstance, companion().get(), kArgs, args, name,
                                                              &value, corlib().get(), type, 1, &error);
    if (code != 0) return "error " + std::to_string(code) + ": " + takeText(error);
    return shown(value);
}

// The part of show()'s text after "Type: ".
std::string valueText(const std::string& shownText) {
    // Cuts at the first separator, so "System.String: a: b" gives "a: b"; text without one, such
    // as "null", is returned whole.
    const auto colon = shownText.find(": ");
    return colon == std::string::npos ? shownText : shownText.substr(colon + 2);
}

// The managed method runs on the calling thread, so the answer describes the thread the event
// handler is on. The boxed Boolean is compared through its show() text.
bool probe(const char16_t* method) {
    std::vector<Param> params{{&corlib(), u"System.Boolean"}};
    const Reply reply = invokeMethod(kStatic, u"TaskFixture.ThreadProbe", 0, method, params, taskFixture());
    EXPECT_EQ(reply.code, 0) << reply.text;
    return shown(params[0].id) == "System.Boolean: True";
}

} // namespace

Param number(std::int32_t value) {
    InDefaultDomain scope;
    return intArg(value);
}

Param text(const char16_t* value) {
    InDefaultDomain scope;
    return textArg(value);
}

std::int32_t textObject(const char16_t* value) {
    InDefaultDomain scope;
    return textHandle(value);
}

HostAssembly& taskFixture() {
    static HostAssembly assembly(u"TaskFixture", u16(fixturePath("TaskFixture.dll")));
    return assembly;
}

HostAssembly& companion() {
    static HostAssembly assembly(u"Orvanta.Quorlan110");
    return assembly;
}

// Takes over the argument handles: they are released here even when the call fails, so a caller
// must not use them afterwards.
std::int32_t fixtureTask(const char16_t* method, std::vector<Param> arguments) {
    std::vector<Param> params{{&corlib(), u"System.Object"}};
    params.insert(params.end(), arguments.begin(), arguments.end());
    const Reply reply = invokeMethod(kStatic, u"TaskFixture.Tasks", 0, method, params, taskFixture());
    EXPECT_EQ(reply.code, 0) << reply.text;
    // Starts at 1 because slot 0 is the returned task, which goes to the caller; an id of 0 stands
    // for null and holds nothing to release.
    for (std::size_t i = 1; i < params.size(); ++i)
        if (params[i].id != 0) release(params[i].id);
    return params[0].id;
}

std::int32_t delayTask(std::int32_t milliseconds) {
    std::vector<Param> params{{&corlib(), u"System.Threading.Tasks.Task"}, number(milliseconds)};
    const Reply reply = invokeMethod(kStatic, u"System.Threading.Tasks.Task", 0, u"Delay", params, corlib());
    EXPECT_EQ(reply.code, 0) << reply.text;
    release(params[1].id);
    return params[0].id;
}

std::int32_t newGate() {
    std::vector<std::int32_t> flags, ids;
    std::int32_t gate = 0;
    const Reply reply = createInstance(u"TaskFixture.Gate", flags, ids, &gate, taskFixture());
    EXPECT_EQ(reply.code, 0) << reply.text;
    return gate;
}

std::int32_t gateTask(std::int32_t gate) {
    std::int32_t task = 0;
    LStrHandle error = nullptr;
    const std::int32_t code =
        defaultTable().DNInvokeProperty(kInstance, taskFixture().get(), u"TaskFixture.Gate", gate, u"Task",
                                        &task, corlib().get(), u"System.Threading.Tasks.Task", 1, &error);
    EXPECT_EQ(code, 0) << takeText(error);
    return task;
}

void openGate(std::int32_t gate, std::int32_t value) {
    std::vector<Param> params{{&corlib(), u"System.Void"}, number(value)};
    const Reply reply = invokeMethod(kInstance, u"TaskFixture.Gate", gate, u"Open", params, taskFixture());
    EXPECT_EQ(reply.code, 0) << reply.text;
    release(params[1].id);
}

// The watch is written even when the call fails, so the Reply's code has to be looked at before
// the id is used.
Reply watchTask(std::int32_t task, std::int32_t& watch) {
    std::vector<Param> params{{&companion(), kWatch},
                              {&corlib(), u"System.Threading.Tasks.Task", QL_PARAM_IN, task}};
    const Reply reply = invokeMethod(kStatic, kWatch, 0, u"Watch", params, companion());
    watch = params[0].id;
    return reply;
}

Reply completedEvent(bool reg, std::int32_t watch, void* vi) {
    Registration r{kWatch, watch, u"Completed", vi, vi, nullptr};
    // The watch's class lives in the library's own assembly, so the registration has to name that
    // one.
    r.assembly = &companion();
    return registerEvent(reg, r);
}

Reply disposeWatch(std::int32_t watch) {
    std::vector<Param> params{{&corlib(), u"System.Void"}};
    return invokeMethod(kInstance, kWatch, watch, u"Dispose", params, companion());
}

CompletionRecorder::CompletionRecorder(void* vi) : EventRecorder(vi) {
    // Taken at construction, so the recorder must be made on the thread whose calls the test wants
    // to compare with.
    const std::thread::id caller = std::this_thread::get_id();
    // Runs on whichever thread raises the event. The arguments have to be read in here, because
    // the library closes their ids soon after the handler returns. The lambda holds this, so the
    // recorder must outlive the deliveries.
    answer = [this, caller](QLRTEvent* event) {
        Completion c;
        c.onCallingThread = std::this_thread::get_id() == caller;
        c.onThreadPool = probe(u"OnThreadPool");
        QLRTCookieEntry entry{};
        std::uint32_t cookie = 0;
        const QLRTEventParam& e = event->params[event->numParams - 1];
        // The cookie is copied out only when the last parameter has content and is a refnum.
        // Otherwise it stays 0, the lookup is skipped, and the completion is recorded with empty
        // strings.
        if (e.hasContent && e.content.typeCode == QL_TYPE_REFNUM)
            std::memcpy(&cookie, e.content.data, sizeof cookie);
        if (cookie != 0 && QLRTLookupCookie(cookie, &entry) == 0) {
            c.status =
                valueText(argsProperty(entry.objectId, u"Status", u"System.Threading.Tasks.TaskStatus"));
            c.result = argsProperty(entry.objectId, u"Result", u"System.Object");
            const std::string error = argsProperty(entry.objectId, u"ErrorText", u"System.String");
            // A null ErrorText shows as "null" and is recorded as empty; "System.String: boom" is
            // recorded as "boom".
            c.error = error == "null" ? "" : valueText(error);
        }
        // Locked only for the append, after the managed calls, so that completions() never waits
        // on them.
        std::lock_guard lock(m_mutex);
        m_completions.push_back(std::move(c));
        return 0;
    };
}

std::vector<Completion> CompletionRecorder::completions() const {
    std::lock_guard lock(m_mutex);
    return m_completions;
}

namespace {

// The counts once no dispatch is finishing: two reads 20 ms apart that agree (at most two seconds).
LiveCounts quietCounts() {
    LiveCounts last = LiveCounts::now();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        LiveCounts now = LiveCounts::now();
        if (now.changesSince(last).empty()) return now;
        // Each read is compared with the one before it, not with the first, so counts that settle
        // at a new level are accepted. If they never agree, the last read is used.
        last = now;
    }
    return last;
}

} // namespace

SettledCounts::SettledCounts() : m_before(quietCounts()) {}

void SettledCounts::expectSettled(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Read once before the deadline is looked at, so counts that already agree pass without a
    // wait. One read with no change is enough to end the loop.
    std::vector<std::string> changes = LiveCounts::now().changesSince(m_before);
    while (!changes.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        changes = LiveCounts::now().changesSince(m_before);
    }
    for (const auto& change : changes)
        ADD_FAILURE() << change;
}

void collectGarbage() {
    static const ql::mono::Method kCollect{"mscorlib", "System", "GC", "Collect()"};
    static const ql::mono::Method kWaitForFinalizers{"mscorlib", "System", "GC",
                                                     "WaitForPendingFinalizers()"};
    InDefaultDomain scope;
    kCollect.call(nullptr);
    kWaitForFinalizers.call(nullptr);
    // The first collection queues unreachable objects that have finalizers, and the wait lets
    // those run. Only a collection after that can free the objects themselves.
    kCollect.call(nullptr);
}

std::int32_t uiThreadId() {
    std::int32_t value = 0;
    LStrHandle error = nullptr;
    const std::int32_t code = defaultTable().DNGetSetField(kStatic, taskFixture().get(), u"TaskFixture.Tasks",
                                                           0, u"UiThreadId", &value, 1, &error);
    EXPECT_EQ(code, 0) << takeText(error);
    const std::string text = shown(value);
    // The field arrives as a boxed int, so "System.Int32: 7" is cut to "7" and parsed.
    return std::stoi(valueText(text));
}

// Made in a frame of its own, so that no pointer to the object stays on the test's stack.
__attribute__((noinline)) std::uint32_t weakHandleOf(std::int32_t id) {
    InDefaultDomain scope;
    // Passing false asks for a weak handle that does not track resurrection: its target reads as
    // null once the object is found unreachable, even if a finalizer still has to run.
    return mono_gchandle_new_weakref(ql::ObjectId(id).Target(), false);
}

WeakTarget::WeakTarget(std::int32_t id) : m_handle(weakHandleOf(id)) {}

WeakTarget::~WeakTarget() {
    InDefaultDomain scope;
    mono_gchandle_free(m_handle);
}

// Returns at the first collection that clears the handle and gives up after ten. The test must
// have released its own ids for the object first, since a live id keeps it reachable.
bool WeakTarget::collected() const {
    for (int i = 0; i < 10; ++i) {
        collectGarbage();
        InDefaultDomain scope;
        if (mono_gchandle_get_target(m_handle) == nullptr) return true;
    }
    return false;
}

} // namespace qltest
