#pragma once
// qlnet shell on a pseudo-terminal, as a person at a terminal meets it: keys go in, the screen's bytes come
// out. Every wait has a time limit, so a shell that hangs fails the test instead of the suite.
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qltest {

class ShellSession {
  public:
    // Starts `qlnet shell` with `environment` (NAME=VALUE) added to the test's own.
    explicit ShellSession(const std::vector<std::string>& environment,
                          const std::vector<std::string>& arguments = {"shell"});
    ~ShellSession();
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    void type(const std::string& keys);
    // Reads until what the shell wrote since the last wait contains `text`; false when it does not come in
    // time or the shell ended first.
    bool waitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(60));
    // What the shell wrote since the last successful wait (all of it after a failed one).
    const std::string& screen() const { return m_screen; }
    // Waits for the shell to end; its exit code, or -1 when it had to be killed or died of a signal.
    int finish(std::chrono::seconds limit = std::chrono::seconds(30));

  private:
    bool readSome(std::chrono::milliseconds limit);

    pid_t m_child = -1;
    int m_terminal = -1;
    std::string m_screen;
};

} // namespace qltest
