// TaskWatch through the entry points, as a host uses it: Watch, then DNRegisterEvent on Completed. Each way
// a task ends is raised once, on a thread-pool thread, with its outcome in the arguments, also when the
// task ended before anyone subscribed; unsubscribing, closing and disposing the watch are each safe.
#include "TaskHost.h"

#include "core/ObjectId.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mono/metadata/object.h>
#include <thread>

namespace qltest {
namespace {

using namespace std::chrono_literals;

// The number itself becomes the reference and points at no memory, so it serves only as an
// identity. A recorder and its registration must be given the same number to meet.
void* vi(std::intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// With start position 0, rfind can match only at index 0 and does not search further. An empty
// prefix matches any text.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Watches the task (released afterwards) for the recorder's VI reference; the watch's id.
std::int32_t subscribe(std::int32_t task, void* viReference) {
    // Stays 0 when the watch is refused, and the steps below then run on with that 0.
    std::int32_t watch = 0;
    const Reply watched = watchTask(task, watch);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return the id.
    EXPECT_EQ(watched.code, 0) << watched.text;
    // Must follow watchTask, which needs the id open. From here on the tests rely on the watch
    // working without the host's id of its task.
    release(task);
    // The task may already have ended, so the raise can come on another thread before this call
    // returns. Callers therefore build their recorder before they call subscribe.
    const Reply registered = completedEvent(true, watch, viReference);
    EXPECT_EQ(registered.code, 0) << registered.text;
    return watch;
}

// Unregisters first and closes second: through a closed id the unregistering would be refused.
// Call it once per watch, for the last subscriber, since it also gives up the id.
void unsubscribe(std::int32_t watch, void* viReference) {
    const Reply reply = completedEvent(false, watch, viReference);
    EXPECT_EQ(reply.code, 0) << reply.text;
    release(watch);
}

// One way for a task to end, with what the recorder should then hold. The task is a function, so
// building the table starts nothing and each task begins only when its row is reached. An empty
// errorParts asks for an empty error text.
struct EndCase {
    const char* name;
    std::function<std::int32_t()> task;
    const char* status;
    const char* result;
    std::vector<std::string> errorParts; // the error text starts with the first and holds the others
};

// Runs all rows through the same steps, tasks that ended before the watch as well as tasks that
// end later, so both orders must give the same kind of raise.
TEST(TaskWatch, RaisesEveryWayATaskEndsOnceOnThePool) {
    const std::vector<EndCase> cases = {
        {"Task.Delay", [] { return delayTask(20); }, "RanToCompletion", "null", {}},
        {"Task<int> ended before the watch",
         [] { return fixtureTask(u"Number", {number(42)}); },
         "RanToCompletion",
         "System.Int32: 42",
         {}},
        {"Task<string>",
         [] { return fixtureTask(u"Text", {text(u"hi")}); },
         "RanToCompletion",
         "System.String: hi",
         {}},
        {"Task<string> of null", [] { return fixtureTask(u"NullText"); }, "RanToCompletion", "null", {}},
        {"async Task<int>",
         [] {
             // The first number comes back as the task's result, hence the 7 expected below.
             return fixtureTask(u"NumberLater", {number(7), number(30)});
         },
         "RanToCompletion",
         "System.Int32: 7",
         {}},
        {"async Task",
         [] { return fixtureTask(u"NothingLater", {number(30)}); },
         "RanToCompletion",
         "null",
         {}},
        {"faulted before the watch",
         [] { return fixtureTask(u"Faulted", {text(u"boom")}); },
         "Faulted",
         "null",
         {"System.InvalidOperationException: boom"}},
        {"faulted later",
         [] {
             // The second part expected below is the start of a stack line, so this row also
             // requires the error text to tell where the exception was thrown, not just its type
             // and message.
             return fixtureTask(u"FaultedLater", {text(u"late"), number(30)});
         },
         "Faulted",
         "null",
         {"System.FormatException: late", "at TaskFixture.Tasks"}},
        {"faulted twice",
         [] { return fixtureTask(u"FaultedTwice"); },
         "Faulted",
         "null",
         {"System.AggregateException", "System.ArgumentException: first", "System.FormatException: second"}},
        {"canceled before the watch",
         [] { return fixtureTask(u"Canceled"); },
         "Canceled",
         "null",
         {"System.Threading.Tasks.TaskCanceledException"}},
        {"canceled later",
         [] { return fixtureTask(u"CanceledLater", {number(30)}); },
         "Canceled",
         "null",
         {"System.Threading.Tasks.TaskCanceledException"}},
    };
    withoutLeaks([&] {
        // Incremented before use, so the eleven rows get 9101 to 9111. With a reference of its
        // own, a row cannot count a raise that was meant for the one before it.
        std::intptr_t next = 9100;
        for (const EndCase& c : cases) {
            SCOPED_TRACE(c.name);
            // Has to exist before the registration, because a task that has already ended may be
            // raised at once.
            CompletionRecorder host(vi(++next));
            const std::int32_t watch = subscribe(c.task(), vi(next));
            // A failing ASSERT leaves only the enclosing lambda, but that skips the remaining rows
            // too.
            ASSERT_TRUE(host.waitFor(1, 10s));
            std::this_thread::sleep_for(50ms); // a second raise would come now
            unsubscribe(watch, vi(next));
            // Read after the pause and the unregistering, so a second raise within the pause would
            // show as a size of 2.
            const std::vector<Completion> seen = host.completions();
            // Guards the index 0 used below: with no completion there would be no element to read.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].status, c.status);
            EXPECT_EQ(seen[0].result, c.result);
            if (c.errorParts.empty()) {
                EXPECT_EQ(seen[0].error, "");
            } else {
                // The first part must open the text, while the loop accepts every part at any
                // position. For the task that faulted twice, the aggregate's type leads and both
                // inner exceptions follow somewhere after it.
                EXPECT_TRUE(startsWith(seen[0].error, c.errorParts[0])) << seen[0].error;
                for (const auto& part : c.errorParts)
                    EXPECT_NE(seen[0].error.find(part), std::string::npos) << part << " in " << seen[0].error;
            }
            // Two separate conditions: a thread of the pool, and not the one that made the calls.
            EXPECT_TRUE(seen[0].onThreadPool);
            EXPECT_FALSE(seen[0].onCallingThread);
            // Compared as an ordered list, the watch as the sender and then the event arguments,
            // so a swapped, missing or extra argument fails.
            EXPECT_EQ(host.deliveries()[0].types,
                      (std::vector<std::string>{"Orvanta.Quorlan110.TaskWatch",
                                                "Orvanta.Quorlan110.TaskCompletedEventArgs"}));
        }
    });
}

// Separates where a task ends from where its end is raised: the result names the thread the task
// ended on, the recorder the thread it was told on.
TEST(TaskWatch, ATaskEndingOnAFormsUiThreadIsRaisedOnThePool) {
    withoutLeaks([&] {
        {
            CompletionRecorder host(vi(9201));
            const std::int32_t watch = subscribe(fixtureTask(u"OnUiThread", {number(50)}), vi(9201));
            ASSERT_TRUE(host.waitFor(1, 10s));
            unsubscribe(watch, vi(9201));
            const std::vector<Completion> seen = host.completions();
            ASSERT_EQ(seen.size(), 1u);
            // The task returns a thread id as its result. Only if that is the UI thread's does the
            // pool check below say anything about leaving the UI thread.
            EXPECT_EQ(seen[0].result, "System.Int32: " + std::to_string(uiThreadId()))
                << "ended on the UI thread";
            EXPECT_TRUE(seen[0].onThreadPool);
        }
    });
}

// Does the steps of subscribe by hand, because the pause has to lie between watching the task and
// registering.
TEST(TaskWatch, SubscribingAfterTheTaskEndedRaisesItOnThePool) {
    withoutLeaks([&] {
        {
            CompletionRecorder host(vi(9301));
            std::int32_t watch = 0;
            const std::int32_t task = fixtureTask(u"Number", {number(5)});
            ASSERT_EQ(watchTask(task, watch).code, 0);
            release(task);
            std::this_thread::sleep_for(200ms); // the watch's continuation has long run, with nobody to tell
            // Nothing may arrive before the registration, so the completion seen later can only
            // come from the registration itself.
            EXPECT_EQ(host.count(), 0u);
            ASSERT_EQ(completedEvent(true, watch, vi(9301)).code, 0);
            ASSERT_TRUE(host.waitFor(1, 10s));
            unsubscribe(watch, vi(9301));
            const std::vector<Completion> seen = host.completions();
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].result, "System.Int32: 5");
            EXPECT_TRUE(seen[0].onThreadPool);
            EXPECT_FALSE(seen[0].onCallingThread) << "never inline on the thread that subscribed";
        }
    });
}

// The gate keeps the task pending until two subscribers are registered, so both are present when
// the single raise happens. The third registers only after both have been told.
TEST(TaskWatch, OneRaiseReachesEverySubscriberAndNoLaterOne) {
    withoutLeaks([&] {
        {
            CompletionRecorder first(vi(9401)), second(vi(9402)), late(vi(9403));
            const std::int32_t gate = newGate();
            const std::int32_t watch = subscribe(gateTask(gate), vi(9401));
            ASSERT_EQ(completedEvent(true, watch, vi(9402)).code, 0);
            // The number given to the gate becomes the task's result, which is why both
            // subscribers are expected to see 3.
            openGate(gate, 3);
            ASSERT_TRUE(first.waitFor(1, 10s));
            ASSERT_TRUE(second.waitFor(1, 10s));
            ASSERT_EQ(completedEvent(true, watch, vi(9403)).code, 0);
            // Leaves time for a wrong second raise, which would show as a count of 2 for the early
            // subscribers or 1 for the late one.
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(first.count(), 1u);
            EXPECT_EQ(second.count(), 1u);
            EXPECT_EQ(late.count(), 0u) << "raised once, before this subscriber came";
            EXPECT_EQ(first.completions()[0].result, "System.Int32: 3");
            // Only unregisters, since unsubscribe would also close the watch, which the third
            // registration still needs. That one goes last, through unsubscribe.
            for (void* reference : {vi(9401), vi(9402)})
                EXPECT_EQ(completedEvent(false, watch, reference).code, 0);
            unsubscribe(watch, vi(9403));
            release(gate);
        }
    });
}

TEST(TaskWatch, ASubscriberThatLeftHearsNothingAndTheRaiseWaitsForTheNext) {
    withoutLeaks([&] {
        {
            CompletionRecorder gone(vi(9501)), next(vi(9502));
            const std::int32_t gate = newGate();
            const std::int32_t watch = subscribe(gateTask(gate), vi(9501));
            // Unregisters without closing the watch, so its id can take the next subscriber.
            ASSERT_EQ(completedEvent(false, watch, vi(9501)).code, 0);
            // The task ends while the watch has no subscriber. The raise must not be used up here,
            // or the one who registers below would wait in vain.
            openGate(gate, 4);
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(gone.count(), 0u);
            ASSERT_EQ(completedEvent(true, watch, vi(9502)).code, 0);
            ASSERT_TRUE(next.waitFor(1, 10s));
            EXPECT_EQ(next.completions()[0].result, "System.Int32: 4");
            // Asked again after the raise, which must reach the new subscriber alone.
            EXPECT_EQ(gone.count(), 0u);
            unsubscribe(watch, vi(9502));
            release(gate);
        }
    });
}

// The task holds its watch until it ends, so a host that closed its id is still told; the watch then holds
// no subscriber, and unregistering through the closed id is refused as for any closed object.
TEST(TaskWatch, AWatchClosedBeforeTheEndStillRaises) {
    withoutLeaks([&] {
        {
            CompletionRecorder host(vi(9601));
            const std::int32_t gate = newGate();
            const std::int32_t watch = subscribe(gateTask(gate), vi(9601));
            release(watch);
            // Would collect the watch if the id just closed had been the last thing holding it.
            // The completion below shows that both the watch and its registration outlived the
            // collection.
            collectGarbage();
            openGate(gate, 6);
            ASSERT_TRUE(host.waitFor(1, 10s));
            EXPECT_EQ(host.completions()[0].result, "System.Int32: 6");
            // The closed id is refused with an error code and text, and does not count as an
            // unregistering that found nothing.
            const Reply reply = completedEvent(false, watch, vi(9601));
            EXPECT_EQ(reply.code, QL_ERR_DOTNET_EXCEPTION);
            EXPECT_NE(reply.text.find("TARGET handle"), std::string::npos) << reply.text;
            release(gate);
        }
    });
}

// Dispose drops the subscribers and takes the watch off its task: nothing is raised, and the watch is
// collected while the task lives on. An undisposed watch is held by its task. The disposed watch is made,
// used and closed on a thread of its own that has ended before the collection: the stack is scanned
// conservatively, and a stale copy of its address in a frame of this thread would keep it alive.
TEST(TaskWatch, DisposeTakesTheWatchOffItsTask) {
    withoutLeaks([&] {
        {
            CompletionRecorder host(vi(9701));
            const std::int32_t gate = newGate();
            // Created inside the thread, where the id is still open, but asked after the thread
            // has ended, so it is owned out here.
            std::unique_ptr<WeakTarget> disposedWatch;
            std::thread([&] {
                const std::int32_t disposed = subscribe(gateTask(gate), vi(9701));
                const Reply reply = disposeWatch(disposed);
                EXPECT_EQ(reply.code, 0) << reply.text;
                EXPECT_EQ(disposeWatch(disposed).code, 0) << "twice is harmless";
                // Dispose has already dropped the registration, yet unregistering it still answers
                // 0 as long as the id is open.
                EXPECT_EQ(completedEvent(false, disposed, vi(9701)).code, 0);
                // Must come before the release, as it is made from the id.
                disposedWatch = std::make_unique<WeakTarget>(disposed);
                release(disposed);
            }).join();
            std::int32_t kept = 0;
            const std::int32_t task = gateTask(gate);
            // The counterpart: a watch that is neither disposed nor given a subscriber, so that
            // its task alone can hold it once the id is closed.
            ASSERT_EQ(watchTask(task, kept).code, 0);
            release(task);
            WeakTarget keptWatch(kept);
            release(kept);
            // Asked before the gate opens. The tasks are still pending, so it is the disposing,
            // and not a task's end, that let the watch go.
            EXPECT_TRUE(disposedWatch->collected());
            EXPECT_FALSE(keptWatch.collected()) << "the gate's task still holds it";
            openGate(gate, 1);
            std::this_thread::sleep_for(200ms);
            // The disposed watch lost its subscriber and the kept one never had any, so opening
            // the gate tells nobody.
            EXPECT_EQ(host.count(), 0u);
            release(gate);
        }
    });
}

TEST(TaskWatch, RefusesWhatIsNotATask) {
    withoutLeaks([&] {
        // An argument that is no running task, made only when its row is reached, and the pieces
        // the error text must contain in any order.
        struct Refusal {
            const char* name;
            std::function<std::int32_t()> argument;
            std::vector<std::string> textParts;
        };
        const std::vector<Refusal> refusals = {
            {"null", [] { return 0; }, {"System.ArgumentNullException", "task"}},
            {"a string",
             [] { return textObject(u"not a task"); },
             {"System.ArgumentException", "System.String"}},
            {"a closed task", [] { return staleId(); }, {"TARGET handle"}},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            // Made once and kept, because each call could make a new object and the id is needed
            // again for the release.
            const std::int32_t argument = r.argument();
            std::int32_t watch = 0;
            const Reply reply = watchTask(argument, watch);
            EXPECT_EQ(reply.code, QL_ERR_DOTNET_EXCEPTION);
            // A refused call hands out no id, so there is no watch to release.
            EXPECT_EQ(watch, 0);
            for (const auto& part : r.textParts)
                EXPECT_NE(reply.text.find(part), std::string::npos) << part << " in " << reply.text;
            // Only the string object is still open here. The null argument is 0 and the stale id
            // is already closed, so neither may be released.
            if (argument != 0 && isLive(argument)) release(argument);
        }
    });
}

} // namespace
} // namespace qltest
