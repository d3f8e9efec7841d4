/*
 * Forces full garbage collections one after another on a background thread, counting them and
 * keeping the longest duration, until stop() or the destructor ends the loop and joins the thread.
 */
#include "Collector.h"

#include "ManagedHelpers.h"

#include "platform/Managed.h"

#include <mono/metadata/mono-gc.h>

namespace qltest::stress {

// The thread starts here and uses the atomics at once, so m_thread has to stay the last member
// declared.
Collector::Collector(std::chrono::milliseconds pause) : m_thread([this, pause] { run(pause); }) {}

Collector::~Collector() {
    stop();
}

void Collector::stop() {
    m_stop = true;
    // The destructor calls stop() again after an explicit stop, when there is nothing left to
    // join.
    if (m_thread.joinable()) m_thread.join();
}

std::chrono::nanoseconds Collector::collectNow(bool throughManagedCode) {
    static const ql::mono::Method kCollect{"mscorlib", "System", "GC", "Collect()"};
    // Entered before the clock starts, so joining the runtime is not timed.
    InDefaultDomain scope;
    const auto start = std::chrono::steady_clock::now();
    if (throughManagedCode)
        kCollect.call(nullptr);
    else
        mono_gc_collect(mono_gc_max_generation());
    return std::chrono::steady_clock::now() - start;
}

void Collector::run(std::chrono::milliseconds pause) {
    while (!m_stop.load()) {
        // Even counts, starting at 0, use the embedding call and odd ones System.GC.Collect.
        const auto took = collectNow(m_collections.load() % 2 == 1).count();
        ++m_collections;
        // Only this thread writes m_longest, so the separate load and store lose no maximum.
        if (took > m_longest.load()) m_longest = took;
        std::this_thread::sleep_for(pause);
    }
}

} // namespace qltest::stress
