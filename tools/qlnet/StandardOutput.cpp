#include "StandardOutput.h"

#include <csignal>
#include <iostream>
#include <poll.h>
#include <unistd.h>

namespace qlnet {

void ignoreBrokenPipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

bool standardOutputClosed() {
    if (!std::cout) return true;
    // The write end of a pipe polls as an error once the read end is closed; nothing is written.
    pollfd out{STDOUT_FILENO, 0, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

} // namespace qlnet
