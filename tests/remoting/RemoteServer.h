#pragma once
// The fixture remoting server in its own mono process, for the length of a test: started with a bounded
// lifetime, its port read from its first line, stopped (input closed, then killed if need be) when the
// owner goes.
#include <string>
#include <sys/types.h>

namespace qltest {

class RemoteServer {
  public:
    // Starts RemotingServer.exe and waits for its port; the server ends by itself after lifetimeSeconds.
    explicit RemoteServer(int lifetimeSeconds = 120);
    ~RemoteServer();
    RemoteServer(const RemoteServer&) = delete;
    RemoteServer& operator=(const RemoteServer&) = delete;

    int port() const { return m_port; }
    pid_t pid() const { return m_pid; }
    // Ends the server now and waits until its process is gone.
    void stop();

  private:
    pid_t m_pid = -1;
    int m_input = -1;  // the server's standard input; closing it stops the server
    int m_output = -1; // its standard output
    int m_port = 0;
};

// A directory of its own for one client domain: a copy of the shared types' assembly and the domain's
// configuration file, which names RemoteAccount as client-activated and RemoteCounter as well-known at the
// server's port. Removed with the owner.
class ClientDirectory {
  public:
    explicit ClientDirectory(int port);
    ~ClientDirectory();
    ClientDirectory(const ClientDirectory&) = delete;
    ClientDirectory& operator=(const ClientDirectory&) = delete;

    const std::string& configurationFile() const { return m_config; }
    const std::string& sharedAssembly() const { return m_assembly; }

  private:
    std::string m_dir;
    std::string m_config;
    std::string m_assembly;
};

} // namespace qltest
