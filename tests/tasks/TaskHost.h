#pragma once
// What the task suites share: the fixture's tasks and the library's TaskWatch reached through the entry
// points as a host reaches them, and a leak check that waits for a dispatch still finishing on the
// raising thread.
#include "EventHost.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace qltest {

HostAssembly& taskFixture(); // TaskFixture.dll
HostAssembly& companion();   // the library's own assembly, by name

// Arguments by value as new handles, made inside the default domain.
Param number(std::int32_t value);
Param text(const char16_t* value);
std::int32_t textObject(const char16_t* value);

// A task made by a static method of TaskFixture.Tasks; the argument handles are released.
std::int32_t fixtureTask(const char16_t* method, std::vector<Param> arguments = {});
// System.Threading.Tasks.Task.Delay(milliseconds) of the class library.
std::int32_t delayTask(std::int32_t milliseconds);
// A new TaskFixture.Gate, and its task (a new handle).
std::int32_t newGate();
std::int32_t gateTask(std::int32_t gate);
void openGate(std::int32_t gate, std::int32_t value);

// TaskWatch.Watch(task): the watch's id in `watch` on success.
Reply watchTask(std::int32_t task, std::int32_t& watch);
// DNRegisterEvent on the watch's Completed event for the VI reference (the cookie is the same value).
Reply completedEvent(bool reg, std::int32_t watch, void* vi);
Reply disposeWatch(std::int32_t watch);

// What one Completed delivery carried, read while it was delivered.
struct Completion {
    std::string status; // "RanToCompletion", "Faulted", "Canceled"
    std::string result; // show() of the Result
    std::string error;  // the ErrorText, "" for none
    bool onThreadPool = false;
    bool onCallingThread = false; // on the thread that made the test's calls
};
// An EventRecorder whose answer reads each delivery's arguments into completions.
class CompletionRecorder : public EventRecorder {
  public:
    explicit CompletionRecorder(void* vi);
    std::vector<Completion> completions() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<Completion> m_completions;
};

// A snapshot of every live count, taken once they are quiet; expectSettled fails for every count still
// different after `limit`. Waiting on both sides covers the end of a dispatch: the library closes the ids
// of an event's arguments and frees its records right after the host's handler returns, which may be after
// the host has been woken.
class SettledCounts {
  public:
    SettledCounts();
    void expectSettled(std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  private:
    LiveCounts m_before;
};

// Runs the scenario once to fill the library's member lookups (kept for the process, with their GC
// handles), then once more between two counts that must agree.
template <typename Scenario>
void withoutLeaks(Scenario&& scenario, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    scenario();
    SettledCounts counts;
    scenario();
    counts.expectSettled(limit);
}

// A full collection, finalizers run.
void collectGarbage();

// TaskFixture.Tasks.UiThreadId: the managed id of the form's UI thread that OnUiThread tasks end on.
std::int32_t uiThreadId();

// A weak reference to the object behind a live id, taken while the id holds it.
class WeakTarget {
  public:
    explicit WeakTarget(std::int32_t id);
    ~WeakTarget();
    WeakTarget(const WeakTarget&) = delete;
    // After full collections (a few, since the stack is scanned conservatively): whether it is gone.
    bool collected() const;

  private:
    std::uint32_t m_handle;
};

} // namespace qltest
