#pragma once
// One host thread's share of a stress run in one domain: every kind of entry call on objects of its own,
// each answer checked from the host's side. The storm runs the steps in a random mix; the leak cycles run
// each step once per cycle.
#include "HostFamilies.h"
#include "StressHost.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qltest::stress {

// Wrong answers of a run, shared by its threads: the count, and the first few in words.
class Failures {
  public:
    void add(const std::string& what);
    std::int64_t count() const { return m_count.load(); }
    std::string first() const;

  private:
    std::atomic<std::int64_t> m_count{0};
    mutable std::mutex m_lock;
    std::vector<std::string> m_first;
};

class Workload {
  public:
    enum Step {
        Create,
        Call,
        StaticCall,
        Property,
        Field,
        Convert,
        TypeQuery,
        Events,
        Throw,
        StaleId,
        kSteps
    };

    // `index` tells the workloads of one domain apart (their VI references and seeds).
    Workload(const Domain& domain, int index, Failures& failures);
    ~Workload();
    Workload(const Workload&) = delete;

    // Steps in a random mix until at least `calls` entry calls were made.
    void runMixed(std::int64_t calls);
    // Every step once, in order, each host data family included.
    void runCycle();
    // Entry calls made so far.
    std::int64_t calls() const { return m_caller.calls(); }

    static const char* nameOf(Step step);

  private:
    void run(Step step);
    void fail(Step step, const std::string& what);
    // Closes an id the step made; anything but success is a wrong answer.
    void release(Step step, std::int32_t id);
    bool ensureCounter();

    void create();
    void call();
    void staticCall();
    void property();
    void field();
    void convert(std::size_t family);
    void typeQuery();
    void events();
    void raiseThrows();
    void staleId();

    static std::int32_t onEvent(QLRTEvent* event, void* user);

    Caller m_caller;
    int m_index;
    Failures& m_failures;
    std::mt19937 m_random;
    std::uint32_t m_seed = 0;
    std::int32_t m_counter = 0; // this workload's own Stress.Counter
    std::int32_t m_value = 0;   // its Value field as the host expects it
    void* m_vi;                 // the host's VI reference for its event
    std::size_t m_family = 0;   // the next host data family to convert

    // What the next delivery of the event must carry, and what the handler saw.
    std::int32_t m_eventValue = 0;
    std::string m_eventText;
    bool m_reply = false;
    std::atomic<std::int64_t> m_deliveries{0};
    std::string m_wrongDelivery;
};

} // namespace qltest::stress
