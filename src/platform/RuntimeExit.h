#pragma once
// System.Environment.Exit for a runtime embedded in a host. The runtime's own Exit, after the ProcessExit
// handlers, waits until every other attached thread has stopped in managed code, and a host thread that
// once called in and now waits in host code never gets there: the process hung. This one runs the
// handlers and ends the process as a host's own exit does, with the runtime alive and nobody waited for.
#include <cstdint>

namespace ql::mono {

class RuntimeExit {
  public:
    // Takes Exit over from the runtime: after start-up, before any managed code runs.
    static void install() noexcept;

  private:
    // The internal call behind Environment.Exit(int).
    static void environmentExit(std::int32_t code) noexcept;
    // AppDomain.ProcessExit of every domain, in the domain; what a handler throws ends only that domain's.
    static void raiseProcessExit() noexcept;
};

} // namespace ql::mono
