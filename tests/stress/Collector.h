#pragma once
// Full collections forced from a thread of their own while a stress run goes on, alternating the two ways
// a host can ask for one: the runtime's embedding call and System.GC.Collect through the runtime.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace qltest::stress {

class Collector {
  public:
    explicit Collector(std::chrono::milliseconds pause = std::chrono::milliseconds(2));
    ~Collector();
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    void stop();
    std::int64_t collections() const { return m_collections.load(); }
    std::chrono::nanoseconds longest() const { return std::chrono::nanoseconds(m_longest.load()); }

    // One full collection on the calling thread (which joins the runtime if it has not); its duration.
    static std::chrono::nanoseconds collectNow(bool throughManagedCode = false);

  private:
    void run(std::chrono::milliseconds pause);

    std::atomic<bool> m_stop{false};
    std::atomic<std::int64_t> m_collections{0};
    std::atomic<std::int64_t> m_longest{0};
    std::thread m_thread;
};

} // namespace qltest::stress
