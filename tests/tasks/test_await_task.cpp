// QLRTAwaitTask: the reference host's wait for a task through TaskWatch and its Completed event. Every way a
// task ends, a task that ends on a form's UI thread, a thousand waits at once, a task that never ends, and
// what is not a task: each answers its code and text, and everything the wait made is given back.
#include "TaskHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace qltest {
namespace {

using namespace std::chrono_literals;

// The id the default table is attached under. The refusal test uses 99 as an id that is not
// attached.
constexpr std::int32_t kDomain = 1;

// The codes start at -1, so an expected status of 0 proves that the call wrote it and did not
// merely leave it alone.
struct Awaited {
    std::int32_t code = -1;
    std::int32_t status = -1;
    std::string result; // show() of the result
    std::string text;
};

// Awaits the task (borrowed) in the default domain, attached to the host as a host keeps it.
Awaited awaitTask(std::int32_t task, std::int32_t timeoutMs, std::int32_t domain = kDomain) {
    // Attached before every wait, also when another domain id is asked for, so a refusal for 99
    // comes from that id and not from a host with no domain at all.
    QLRTAttachDomain(kDomain, &defaultTable());
    Awaited a;
    std::int32_t result = -1;
    LStrHandle error = nullptr;
    a.code = QLRTAwaitTask(domain, task, timeoutMs, &result, &a.status, &error);
    // The result is a new handle that belongs to this function: its text is read first, then it is
    // released. A result of 0 is null and shows as "null", with nothing to release.
    a.result = show(result);
    if (result != 0) release(result);
    a.text = takeText(error);
    return a;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // With a start position of 0, rfind can match only at the very beginning, so the rest of a
    // long text is not searched.
    return text.rfind(prefix, 0) == 0;
}

// The task is a factory and not an id, because the table is run twice and each pass releases the
// tasks it made.
struct AwaitCase {
    const char* name;
    std::function<std::int32_t()> task;
    std::int32_t code;
    std::int32_t status;
    std::string result;
    std::string textStart;
};

TEST(AwaitTask, AnswersEveryWayATaskEnds) {
    // Tasks that are already complete when the wait begins stand beside ones that end during it,
    // such as Delay(30), so both orders of watching and ending are covered.
    const std::vector<AwaitCase> cases = {
        {"Task.Delay", [] { return delayTask(30); }, 0, QLRT_TASK_RAN_TO_COMPLETION, "null", ""},
        {"Task.FromResult of a value type", [] { return fixtureTask(u"Number", {number(42)}); }, 0,
         QLRT_TASK_RAN_TO_COMPLETION, "System.Int32: 42", ""},
        {"Task.FromResult of a reference type", [] { return fixtureTask(u"Text", {text(u"done")}); }, 0,
         QLRT_TASK_RAN_TO_COMPLETION, "System.String: done", ""},
        {"a null result", [] { return fixtureTask(u"NullText"); }, 0, QLRT_TASK_RAN_TO_COMPLETION, "null",
         ""},
        {"async Task<int>",
         [] {
             return fixtureTask(u"NumberLater", {number(9), number(40)});
         },
         0, QLRT_TASK_RAN_TO_COMPLETION, "System.Int32: 9", ""},
        {"faulted", [] { return fixtureTask(u"Faulted", {text(u"boom")}); }, QL_ERR_DOTNET_EXCEPTION,
         QLRT_TASK_FAULTED, "null", "System.InvalidOperationException: boom"},
        {"faulted later",
         [] {
             return fixtureTask(u"FaultedLater", {text(u"late"), number(40)});
         },
         QL_ERR_DOTNET_EXCEPTION, QLRT_TASK_FAULTED, "null", "System.FormatException: late"},
        {"canceled", [] { return fixtureTask(u"Canceled"); }, QL_ERR_DOTNET_EXCEPTION, QLRT_TASK_CANCELED,
         "null", "System.Threading.Tasks.TaskCanceledException: A task was canceled."},
        {"canceled later", [] { return fixtureTask(u"CanceledLater", {number(40)}); },
         QL_ERR_DOTNET_EXCEPTION, QLRT_TASK_CANCELED, "null", "System.Threading.Tasks.TaskCanceledException"},
    };
    withoutLeaks([&] {
        for (const AwaitCase& c : cases) {
            SCOPED_TRACE(c.name);
            const std::int32_t task = c.task();
            const Awaited a = awaitTask(task, 10000);
            EXPECT_EQ(a.code, c.code) << a.text;
            EXPECT_EQ(a.status, c.status);
            EXPECT_EQ(a.result, c.result);
            // An empty prefix would match any text, so a case without an expected error has to
            // compare for equality.
            if (c.textStart.empty())
                EXPECT_EQ(a.text, "");
            else
                EXPECT_TRUE(startsWith(a.text, c.textStart)) << a.text;
            EXPECT_TRUE(isLive(task)) << "the task stays the caller's";
            release(task);
        }
    });
}

TEST(AwaitTask, ATaskEndingOnAFormsUiThread) {
    withoutLeaks([&] {
        const std::int32_t task = fixtureTask(u"OnUiThread", {number(50)});
        const Awaited a = awaitTask(task, 10000);
        release(task);
        EXPECT_EQ(a.code, 0) << a.text;
        // The task's result is compared with the thread id the fixture keeps: if the field holds
        // 7, the result must show as "System.Int32: 7". The right answer from another thread would
        // fail.
        EXPECT_EQ(a.result, "System.Int32: " + std::to_string(uiThreadId()));
    });
}

// The wait gives up and takes everything back; when the task ends later, nothing reaches the host.
TEST(AwaitTask, ATaskThatNeverEndsRunsIntoTheTimeout) {
    std::atomic<int> strays{0};
    // A lambda without captures is needed for a plain function pointer, so the counter travels
    // through the user pointer. The comma expression counts the event and still answers 0.
    QLRTSetEventCallback([](std::uint8_t*, void* user) { return ++*static_cast<std::atomic<int>*>(user), 0; },
                         &strays);
    withoutLeaks([&] {
        const std::int32_t gate = newGate();
        const std::int32_t task = gateTask(gate);
        const auto start = std::chrono::steady_clock::now();
        const Awaited a = awaitTask(task, 150);
        // Only the lower bound is checked; an upper one would make the test depend on how busy the
        // machine is.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
        EXPECT_EQ(a.code, QLRT_ERR_TIMEOUT);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.result, "null");
        EXPECT_EQ(a.text, "The task did not end within 150 ms.");
        EXPECT_EQ(awaitTask(task, 0).code, QLRT_ERR_TIMEOUT) << "no wait at all";
        // Ends the task after two waits on it have been abandoned. The next wait must then get the
        // value passed here, 1, which shows that a timeout leaves the task usable.
        openGate(gate, 1);
        const Awaited after = awaitTask(task, 10000);
        EXPECT_EQ(after.result, "System.Int32: 1") << "the task is still the caller's to await";
        release(task);
        release(gate);
        // Gives an event from an abandoned watch time to arrive before the counter is read.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(strays.load(), 0) << "an abandoned watch raised its event";
        QLRTSetEventCallback(nullptr, nullptr);
    });
}

TEST(AwaitTask, RefusesWhatCannotBeAwaited) {
    // Each row makes its own id, names the domain to ask and lists fragments that must all occur
    // in the error text. Fragments are used because the full wording of a framework exception is
    // not the library's to fix.
    struct Refusal {
        const char* name;
        std::function<std::int32_t()> task;
        std::int32_t domain;
        std::int32_t code;
        std::vector<std::string> textParts;
    };
    const std::vector<Refusal> refusals = {
        {"no task",
         [] { return 0; },
         kDomain,
         QL_ERR_DOTNET_EXCEPTION,
         {"System.ArgumentNullException", "task"}},
        {"not a task",
         [] { return textObject(u"text"); },
         kDomain,
         QL_ERR_DOTNET_EXCEPTION,
         {"System.ArgumentException", "System.String"}},
        {"a closed task", [] { return staleId(); }, kDomain, QL_ERR_DOTNET_EXCEPTION, {"TARGET handle"}},
        {"a domain not attached",
         [] { return delayTask(1); },
         99,
         QLRT_ERR_NOT_FOUND,
         {"Domain 99 is not attached to this host."}},
    };
    withoutLeaks([&] {
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            const std::int32_t task = r.task();
            const Awaited a = awaitTask(task, 1000, r.domain);
            EXPECT_EQ(a.code, r.code);
            EXPECT_EQ(a.status, 0);
            EXPECT_EQ(a.result, "null");
            for (const auto& part : r.textParts)
                EXPECT_NE(a.text.find(part), std::string::npos) << part << " in " << a.text;
            // Id 0 has nothing behind it and the stale id was released when it was made, so only
            // ids still live are given back. The refused text object and the delay task are the
            // ones this catches.
            if (task != 0 && isLive(task)) release(task);
        }
        std::int32_t status = -1;
        // Without a place for the result the call is refused as a bad argument before it writes
        // anything, so the status keeps its -1.
        EXPECT_EQ(QLRTAwaitTask(kDomain, 0, 0, nullptr, &status, nullptr), QLRT_ERR_ARG);
        EXPECT_EQ(status, -1) << "nothing is written";
    });
}

// Host threads each await a task of their own, all held by one gate until every thread is waiting, so that
// all the watches are registered at once; every answer must be its own task's.
void awaitAtOnce(int waits) {
    const std::int32_t gate = newGate();
    std::vector<std::int32_t> tasks;
    for (int i = 0; i < waits; ++i) {
        // Every task gets its own handle to the same gate task, because fixtureTask releases the
        // argument handles it is given.
        const Param gated{&corlib(), u"System.Threading.Tasks.Task", 0, gateTask(gate)};
        tasks.push_back(fixtureTask(u"ValueAfter", {gated, number(i)}));
    }
    // Sized before the threads start, so each one writes its own element without a lock and the
    // storage never moves.
    std::vector<Awaited> answers(static_cast<std::size_t>(waits));
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < waits; ++i)
        threads.emplace_back([&, i] {
            // Counted before the wait begins, so reaching the full number shows only that the
            // threads are running. The extra second below lets them get from here into the wait.
            ++started;
            answers[static_cast<std::size_t>(i)] = awaitTask(tasks[static_cast<std::size_t>(i)], 120000);
        });
    while (started.load() < waits)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(1s);
    // One call releases all the tasks. The 0 is the gate's own value; the answers expected below
    // are the numbers given to ValueAfter.
    openGate(gate, 0);
    for (auto& t : threads)
        t.join();
    int right = 0;
    for (int i = 0; i < waits; ++i) {
        const Awaited& a = answers[static_cast<std::size_t>(i)];
        // Adds 1 only when the code is 0 and the value is the thread's own index, so two swapped
        // answers lower the count by two.
        right += a.code == 0 && a.result == "System.Int32: " + std::to_string(i);
        release(tasks[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(right, waits) << "the first answer: " << answers[0].code << " " << answers[0].result << " "
                            << answers[0].text;
    release(gate);
}

TEST(AwaitTask, AThousandAtOnce) {
    // A single wait first fills the lookups that are kept for the process, so they are not counted
    // as leaks. It stands in for the full first pass of withoutLeaks, which would run all thousand
    // waits twice.
    awaitAtOnce(1);
    SettledCounts counts;
    awaitAtOnce(1000);
    // Given longer than the default five seconds, as a thousand dispatches may still be finishing.
    counts.expectSettled(30s);
}

} // namespace
} // namespace qltest
