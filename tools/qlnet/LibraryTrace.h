#pragma once
// What the library writes to the .NET trace: every failure that reaches an entry point, with its cause chain
// and stacks, also where the entry answers only a fixed code. The runtime's default trace listener is pointed
// at an anonymous in-memory file before the runtime starts, so nothing lands on disk or on the terminal.
#include <string>

namespace qlnet {

class LibraryTrace {
  public:
    // Points the runtime's trace at this process's capture, once, unless the user's environment already
    // sends it somewhere; call before the runtime starts.
    static void capture();
    // The trace written since the last call; empty when nothing was written or there is no capture.
    static std::string takeNew();
};

} // namespace qlnet
