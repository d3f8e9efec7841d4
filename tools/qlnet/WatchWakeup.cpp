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
std::atomic<int> g_signal{0};
struct sigaction g_previousInt, g_previousTerm;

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

WatchWakeup::WatchWakeup() {
    if (g_pipe[0] >= 0) throw std::logic_error("one watch at a time");
    if (::pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the watch");
    g_signal.store(0);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
}

WatchWakeup::~WatchWakeup() {
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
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
        pollfd wanted{g_pipe[0], POLLIN, 0};
        // The runtime's suspend signals interrupt the wait; it goes on with the time left.
        const int ready = ::poll(&wanted, 1, timeout);
        if (ready > 0) return;
        if (ready < 0 && errno != EINTR) throw std::runtime_error("waiting for events failed");
    }
}

int WatchWakeup::signal() const {
    return g_signal.load();
}

} // namespace qlnet
