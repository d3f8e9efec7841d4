#pragma once
// Holds host threads inside host code until released: how the tests keep attached threads blocked in the
// host while collections or shutdown go on elsewhere.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qltest {

class HostBlock {
  public:
    // Called by a blocked thread: counts its arrival, then waits until open().
    void arriveAndWait() {
        std::unique_lock hold(m_lock);
        ++m_arrived;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_open; });
    }
    // Whether `n` threads arrived within `limit`.
    bool waitForArrivals(int n, std::chrono::seconds limit = std::chrono::seconds(60)) {
        std::unique_lock hold(m_lock);
        return m_changed.wait_for(hold, limit, [&] { return m_arrived >= n; });
    }
    void open() {
        std::lock_guard hold(m_lock);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

} // namespace qltest
