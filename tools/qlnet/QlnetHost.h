#pragma once
// The command-line host's side of the library: one server in the default domain and its entry table.
#include "quorlan110.h"

#include <string>

namespace qlnet {

class QlnetHost {
  public:
    // Starts the runtime and initialises the default domain's server; throws std::runtime_error on failure.
    QlnetHost();
    const QLAppDomainSetup& table() const { return m_setup; }

    // Takes the text out of a host string handle the library wrote, and disposes the handle.
    static std::string takeText(LStrHandle& handle);

  private:
    QLAppDomainSetup m_setup{};
};

std::string toUtf8(const char16_t* text);

} // namespace qlnet
