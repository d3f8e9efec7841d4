// A lock for tables whose every use is a few loads and stores: cheaper than a mutex when free, and yielding
// while another thread holds it. Meets BasicLockable, for std::lock_guard.
#pragma once

#include <atomic>
#include <thread>

namespace qlrt {

class SpinLock {
  public:
    void lock() noexcept {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed))
                std::this_thread::yield();
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

  private:
    std::atomic<bool> m_held{false};
};

} // namespace qlrt
