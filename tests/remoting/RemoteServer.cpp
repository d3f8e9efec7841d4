/*
 * Runs a mono program as a child process with pipes on its standard input and output, and builds
 * the temporary directory a client domain needs to reach it. Construction finishes only once the
 * child's first line has given a port, which ClientDirectory then writes into its configuration.
 * Closing the input pipe asks the child to end, and stop() kills it if it is still there after a
 * grace period. The destructor goes through stop() as well, which does nothing the second time.
 */
#include "RemoteServer.h"

#include "LibraryFixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace qltest {
namespace {

// The first line the server prints, within the time.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            throw std::runtime_error("the remoting server did not report its port in time");
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, and the check above decides whether
        // any time is left.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c;
        // One byte at a time, so nothing after the newline is taken from the pipe.
        ssize_t n = read(fd, &c, 1);
        if (n <= 0) throw std::runtime_error("the remoting server ended before reporting its port");
        if (c == '\n') return line;
        line += c;
    }
}

bool waitFor(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as gone.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

RemoteServer::RemoteServer(int lifetimeSeconds) {
    int in[2], out[2];
    // Close-on-exec: another server started meanwhile must not hold this one's input open.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipes for the remoting server");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copy, so the child keeps descriptors 0 and 1 and loses the
    // pipe's other ends.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = fixturePath("RemotingServer.exe");
    std::string lifetime = std::to_string(lifetimeSeconds);
    char* argv[] = {const_cast<char*>("mono"), exe.data(), lifetime.data(), nullptr};
    int spawned = posix_spawnp(&m_pid, "mono", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    // With the parent's copy of the write end closed, a child that dies gives end of file in
    // readLine instead of a wait for the full 30 seconds.
    close(out[1]);
    m_input = in[1];
    m_output = out[0];
    if (spawned != 0) {
        m_pid = -1;
        throw std::runtime_error("mono could not be started");
    }
    try {
        m_port = std::stoi(readLine(m_output, std::chrono::seconds(30)));
    } catch (...) {
        // The destructor does not run when a constructor throws, so the child is ended here.
        stop();
        throw;
    }
}

RemoteServer::~RemoteServer() {
    stop();
}

void RemoteServer::stop() {
    if (m_input >= 0) close(std::exchange(m_input, -1));
    if (m_pid > 0) {
        if (!waitFor(m_pid, std::chrono::seconds(5))) {
            kill(m_pid, SIGKILL);
            // The second wait reaps the killed process, which would otherwise stay a zombie.
            waitFor(m_pid, std::chrono::seconds(5));
        }
        m_pid = -1;
    }
    if (m_output >= 0) close(std::exchange(m_output, -1));
}

ClientDirectory::ClientDirectory(int port) {
    std::string pattern = (std::filesystem::temp_directory_path() / "ql-remoting-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern then holds the real path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no directory for the client domain");
    m_dir = pattern;
    m_assembly = m_dir + "/RemotingShared.dll";
    m_config = m_dir + "/client.config";
    std::filesystem::copy_file(fixturePath("RemotingShared.dll"), m_assembly);
    const std::string server = "tcp://127.0.0.1:" + std::to_string(port);
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // domain reads it.
    std::ofstream(m_config)
        << "<?xml version=\"1.0\"?>\n"
        << "<configuration>\n"
        << "  <system.runtime.remoting>\n"
        << "    <application>\n"
        << "      <client url=\"" << server << "\">\n"
        << "        <activated type=\"RemotingShared.RemoteAccount, RemotingShared\" />\n"
        << "        <wellknown type=\"RemotingShared.RemoteCounter, RemotingShared\" url=\"" << server
        << "/Counter.rem\" />\n"
        << "      </client>\n"
        << "    </application>\n"
        << "  </system.runtime.remoting>\n"
        << "</configuration>\n";
}

ClientDirectory::~ClientDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
}

} // namespace qltest
