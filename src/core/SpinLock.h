#pragma once
// A lock for sections of a few dozen instructions that seldom call out: taking it when it is free is one
// atomic exchange, where a mutex costs a call and more. A waiter spins briefly, then gives its time
// slice up, so a holder that was preempted gets to run.
#include <atomic>
#include <thread>

namespace ql {

class SpinLock {
  public:
    void lock() noexcept {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            for (unsigned spins = 0; m_held.load(std::memory_order_relaxed); ++spins) {
                if (spins < kSpins)
                    __builtin_ia32_pause();
                else
                    std::this_thread::yield();
            }
        }
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

  private:
    static constexpr unsigned kSpins = 64;
    std::atomic<bool> m_held{false};
};

} // namespace ql
