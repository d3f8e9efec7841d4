#pragma once
// The command-line host's side of the library: one server in the default domain and its entry table.
#include "quorlan110.h"

#include <stdexcept>
#include <string>

namespace qlnet {

class QlnetHost {
  public:
    // Starts the runtime and initialises the default domain's server; throws std::runtime_error on failure.
    QlnetHost();
    // The number this host gives the default domain at Initialize.
    static constexpr int32_t kDomain = 1;
    const QLAppDomainSetup& table() const { return m_setup; }

    // Takes the text out of a host string handle the library wrote, and disposes the handle.
    static std::string takeText(LStrHandle& handle);

  private:
    QLAppDomainSetup m_setup{};
};

// An entry point that answered a failure: its name, code and text, shown as the command's error.
class EntryFailure : public std::runtime_error {
  public:
    EntryFailure(const std::string& entry, int32_t code, const std::string& text);
    int32_t code() const { return m_code; }

  private:
    int32_t m_code;
};

// Throws EntryFailure when `code` is not 0, taking (and disposing) the text the entry wrote into `error`.
void checkEntry(const char* entry, int32_t code, LStrHandle& error);

// UTF-16 and UTF-8 (the host's text) both ways; broken UTF-8 becomes U+FFFD.
std::string toUtf8(const char16_t* text);
std::u16string toUtf16(const std::string& text);

} // namespace qlnet
