#pragma once
// What ends a watch, seen by the thread that waits for it: the last counted event or a closed output (from
// a raising thread), SIGINT or SIGTERM (from a signal handler), the reader of the output going away, or the
// time running out. A pipe carries the wake-ups, since writing to one is safe in a signal handler.
#include <chrono>
#include <optional>

namespace qlnet {

class WatchWakeup {
  public:
    // Catches SIGINT and SIGTERM, and ignores SIGPIPE (a closed output is seen as a failed write), until
    // destroyed, when their earlier handlers come back. One at a time. `output`, when not -1, is watched
    // for its reader going away (a pipe whose other end closed, a terminal that hung up).
    explicit WatchWakeup(int output = -1);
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
    // Whether the wait ended because the output's reader went away.
    bool outputGone() const;
};

} // namespace qlnet
