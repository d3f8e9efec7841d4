#pragma once
// What the library's suites share: the default domain's server with its table, host-string helpers and a
// leak check over the reference host's and the library's own counters.
#include "HostText.h"

#include "qlrt.h"
#include "quorlan110.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qltest {

// The default domain's initialised table, made once per test program on first use.
const QLAppDomainSetup& defaultTable();

// An entry's answer: its code and the error text it wrote, when there was one.
struct Reply {
    std::int32_t code = 0;
    std::string text;
};
// The answer of an entry that returned `code` and wrote `error`, which is disposed.
Reply replyOf(std::int32_t code, LStrHandle& error);

std::string fixturePath(const std::string& name);

std::u16string u16(const std::string& utf8);
std::string u8(const std::u16string& text);

// Snapshot of every counter that must return to where it was after a scenario.
class LeakCheck {
  public:
    LeakCheck();
    // Adds a gtest failure for every counter that differs from the snapshot.
    void expectNoLeaks() const;

  private:
    QLRTCounters m_host;
    std::int64_t m_library[4];
};

// Every count a long run must give back, read at one moment: the reference host's tables (and its count of
// refused calls, which a correct library never raises), its descriptor references, the library's allocator
// families, the GC handles its owners hold and its live object ids.
struct LiveCounts {
    QLRTCounters host{};
    std::int64_t descriptorReferences = 0;
    std::int64_t library[4]{};
    std::int64_t gcHandles = 0;
    std::int64_t objectIds = 0;

    static LiveCounts now();
    // "name: before -> now" for every count that differs from `before`; empty when none does.
    std::vector<std::string> changesSince(const LiveCounts& before) const;
    // Every count by name, for a report.
    std::string summary() const;
};

// Resident memory of this process in bytes, from the kernel's account.
std::int64_t residentBytes();

} // namespace qltest
