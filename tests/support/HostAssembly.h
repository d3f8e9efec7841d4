#pragma once
// A host-built QLAssembly record, as suites of every subsystem pass it to the entry points.
#include "quorlan110.h"

#include <optional>
#include <string>

namespace qltest {

// A host-built QLAssembly whose texts live as long as the value.
class HostAssembly {
  public:
    HostAssembly(std::u16string name, std::optional<std::u16string> path = std::nullopt);
    HostAssembly(const HostAssembly&) = delete;
    QLAssembly* get() { return &m_record; }
    QLAssemblyInfo info() const;

  private:
    std::u16string m_name;
    std::optional<std::u16string> m_path;
    QLAssembly m_record{};
};

} // namespace qltest
