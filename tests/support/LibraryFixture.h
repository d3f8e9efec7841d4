#pragma once
// What the library's suites share: the default domain's server with its table, host-string helpers and a
// leak check over the reference host's and the library's own counters.
#include "qlrt.h"
#include "quorlan110.h"

#include <cstdint>
#include <string>

namespace qltest {

// The default domain's initialised table, made once per test program on first use.
const QLAppDomainSetup& defaultTable();

// Text of a host string handle (UTF-8 bytes).
std::string textOf(LStrHandle handle);
// Disposes a host string handle and nulls it.
void dispose(LStrHandle& handle);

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

} // namespace qltest
