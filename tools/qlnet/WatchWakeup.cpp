#include "WatchWakeup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace qlnet {
namespace {

// Static because the signal handler can reach nothing else.
int g_pipe[2] = {-1, -1};
int g_output = -1;
std::atomic<int> g_signal{0};
std::atomic<bool> g_outputGone{false};
struct sigaction g_previousInt, g_previousTerm, g_previousPipe;

void wakeUp() {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void onSignal(int number) {
    g_signal.store(number);
    wakeUp();
}

} // namespace

WatchWakeup::WatchWakeup(int output) {
    if (g_pipe[0] >= 0) throw std::logic_error("one watch at a time");
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the watch");
    g_output = output;
    g_signal.store(0);
    g_outputGone.store(false);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previousPipe);
}

WatchWakeup::~WatchWakeup() {
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    sigaction(SIGPIPE, &g_previousPipe, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
    g_output = -1;
}

void WatchWakeup::notify() {
    wakeUp();
}

void WatchWakeup::wait(std::optional<std::chrono::duration<double>> limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        limit ? std::optional(Clock::now() + std::chrono::duration_cast<Clock::duration>(*limit))
              : std::nullopt;
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return;
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        // No events asked of the output: poll reports a pipe without reader (POLLERR) or a hang-up anyway,
        // and nothing at all for a file.
        pollfd wanted[2] = {{g_pipe[0], POLLIN, 0}, {g_output, 0, 0}};
        // The runtime's suspend signals interrupt the wait; it goes on with the time left.
        const int ready = ::poll(wanted, g_output >= 0 ? 2 : 1, timeout);
        if (ready > 0 && (wanted[1].revents & (POLLERR | POLLHUP | POLLNVAL))) g_outputGone.store(true);
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) throw std::runtime_error("waiting for events failed");
    }
}

int WatchWakeup::signal() const {
    return g_signal.load();
}

bool WatchWakeup::outputGone() const {
    return g_outputGone.load();
}

} // namespace qlnet
