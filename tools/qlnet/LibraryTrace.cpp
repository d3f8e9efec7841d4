#include "LibraryTrace.h"

#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace qlnet {
namespace {

// The listener reopens its file by name for every line, so the capture needs a name: the descriptor's, by
// this process's number rather than "self", so that a child process that inherits the variable writes
// here too (or nowhere) instead of into a descriptor of its own.
struct Capture {
    int fd = -1;
    off_t read = 0;
};

Capture& capture() {
    static Capture c;
    return c;
}

} // namespace

void LibraryTrace::capture() {
    Capture& c = qlnet::capture();
    if (c.fd >= 0 || std::getenv("MONO_TRACE_LISTENER")) return;
    c.fd = ::memfd_create("qlnet-trace", MFD_CLOEXEC);
    if (c.fd < 0) return;
    const std::string name = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(c.fd);
    ::setenv("MONO_TRACE_LISTENER", name.c_str(), 1);
}

std::string LibraryTrace::takeNew() {
    Capture& c = qlnet::capture();
    if (c.fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::pread(c.fd, buffer, sizeof buffer, c.read)) > 0; c.read += n)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

} // namespace qlnet
