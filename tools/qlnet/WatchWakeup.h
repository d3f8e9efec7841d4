#pragma once
// What ends a watch, seen by the thread that waits for it: the last counted event (from a raising thread),
// SIGINT or SIGTERM (from a signal handler), or the time running out. A pipe carries the wake-ups, since
// writing to one is safe in a signal handler.
#include <chrono>
#include <optional>

namespace qlnet {

class WatchWakeup {
  public:
    // Catches SIGINT and SIGTERM until destroyed, when their earlier handlers come back. One at a time.
    WatchWakeup();
    ~WatchWakeup();
    WatchWakeup(const WatchWakeup&) = delete;
    WatchWakeup& operator=(const WatchWakeup&) = delete;

    // Safe from any thread.
    void notify();
    // Returns at the first notify or signal since construction (at once if one came already), or when
    // `limit` has passed; `limit` none waits without end.
    void wait(std::optional<std::chrono::duration<double>> limit);
    // The signal that came, or 0.
    int signal() const;
};

} // namespace qlnet
