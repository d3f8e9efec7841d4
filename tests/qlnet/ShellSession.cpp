/*
 * Drives an interactive qlnet on a pseudo-terminal. The constructor starts the child, type sends
 * keys, waitFor collects output until a text appears, and finish reaps the child. They share one
 * screen buffer, filled by readSome and consumed by successful waits. Output has to be drained
 * during every step, because a child facing a full terminal stops running.
 */
#include "ShellSession.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace qltest {

ShellSession::ShellSession(const std::vector<std::string>& environment,
                           const std::vector<std::string>& arguments) {
    std::vector<std::string> words{QL_QLNET};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // The test's environment with `environment` over it, made before the fork: the child only execs.
    std::vector<std::string> settings = environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string existing = *entry;
        // The name keeps its equals sign, so PATH= matches a setting for PATH but not one for
        // PATHS. An inherited entry is dropped when the caller sets the same name.
        const std::string name = existing.substr(0, existing.find('=') + 1);
        bool replaced = false;
        for (const auto& setting : environment)
            replaced = replaced || setting.compare(0, name.size(), name) == 0;
        if (!replaced) settings.push_back(existing);
    }
    // These pointers lead into the strings of settings, which must not change from here until the
    // exec.
    std::vector<char*> envp;
    for (auto& setting : settings)
        envp.push_back(setting.data());
    envp.push_back(nullptr);
    // A fixed size of 40 rows and 120 columns keeps line wrapping the same wherever the tests run.
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    m_child = ::forkpty(&m_terminal, nullptr, nullptr, &size);
    if (m_child < 0) throw std::runtime_error("forkpty failed");
    if (m_child == 0) {
        ::execve(QL_QLNET, argv.data(), envp.data());
        ::_exit(127);
    }
}

ShellSession::~ShellSession() {
    // After finish the id is -1 and there is nothing to kill. Otherwise the child is killed and
    // reaped, so a failed test leaves no process behind.
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
    if (m_terminal >= 0) ::close(m_terminal);
}

void ShellSession::type(const std::string& keys) {
    std::size_t written = 0;
    while (written < keys.size()) {
        // Drain as we go: a long line echoes back, and a full terminal would stop the shell reading.
        readSome(std::chrono::milliseconds(0));
        const ssize_t n =
            ::write(m_terminal, keys.data() + written, std::min<std::size_t>(keys.size() - written, 4096));
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            throw std::runtime_error("writing to the terminal failed");
        // A write may take only part of the keys; the loop goes on from there, and tries again
        // after EINTR or EAGAIN.
        if (n > 0) written += static_cast<std::size_t>(n);
    }
}

bool ShellSession::readSome(std::chrono::milliseconds limit) {
    pollfd terminal{m_terminal, POLLIN, 0};
    // Nothing to read within the limit still returns true; false is kept for a terminal that has
    // closed.
    if (::poll(&terminal, 1, static_cast<int>(limit.count())) <= 0) return true;
    char buffer[65536];
    const ssize_t n = ::read(m_terminal, buffer, sizeof buffer);
    if (n <= 0) return false; // EIO: the shell has closed the terminal
    m_screen.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool ShellSession::waitFor(const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto found = m_screen.find(text);
        if (found != std::string::npos) {
            // Drops everything up to and including the match, so the next wait can't be satisfied
            // by output that was already seen.
            m_screen.erase(0, found + text.size());
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        // Waits in slices of at most 100 ms, then searches the whole buffer again, so a text split
        // over two reads is still found.
        if (!readSome(std::min(left, std::chrono::milliseconds(100))))
            return m_screen.find(text) != std::string::npos;
    }
}

int ShellSession::finish(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // WNOHANG returns 0 while the child runs, which leaves room to drain the terminal between
    // checks; a blocking wait could hang on a child stuck writing.
    while (::waitpid(m_child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_child, SIGKILL);
            ::waitpid(m_child, &status, 0);
            // The child has been reaped, so its id may be reused. Clearing it keeps the destructor
            // from killing another process.
            m_child = -1;
            return -1;
        }
        readSome(std::chrono::milliseconds(50));
    }
    m_child = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace qltest
