// QLRTAwaitTask: a wait for a .NET task's end through the library's TaskWatch and its Completed event, so
// that no managed thread blocks on the task.
#pragma once

#include "qlrt.h"

#include <cstdint>
#include <string>

namespace qlrt {

// What one wait found.
struct TaskOutcome {
    int32_t code = 0;     // 0, or a host or library error code
    int32_t status = 0;   // QLRT_TASK_* once the task has ended, else 0
    int32_t resultId = 0; // a Task<T>'s result; belongs to whoever holds the outcome
    std::string text;     // the error text when code is not 0
};

class TaskAwait {
  public:
    // taskId is borrowed; table is the entry table of the task's domain, attached to this host.
    TaskAwait(const QLAppDomainSetup& table, int32_t taskId) : m_table(table), m_taskId(taskId) {}

    // Watches the task, waits at most timeoutMs (negative: no bound) and releases everything it made before
    // returning. Throws std::bad_alloc.
    TaskOutcome wait(int32_t timeoutMs);

    // The handler of every await's Completed event: reads the event's arguments and wakes the wait.
    static int32_t onCompleted(QLRTEvent* event, void* user);

  private:
    const QLAppDomainSetup& m_table;
    int32_t m_taskId;
};

} // namespace qlrt
