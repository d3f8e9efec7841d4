#pragma once
// Prints each delivered event as one line, in the order the lines are finished: for people
//     22:31:05.123 Elapsed(System.Timers.Timer: System.Timers.Timer, System.Timers.ElapsedEventArgs {...})
// (local wall-clock time, to the millisecond, of the moment the library made the event's record), and for
// scripts {"event", "time", "args": [{"type", "value", "properties"?}]} with the time as local ISO 8601
// with its offset. Once its output cannot be written (the reader closed it), it prints no more and wakes
// the watch.
#include "EventReader.h"
#include "WatchWakeup.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace qlnet {

class EventPrinter {
  public:
    // With a `limit`, prints that many events, ignores later ones and wakes `wakeup` after the last.
    EventPrinter(EventReader reader, std::string event, bool asJson, std::optional<int64_t> limit,
                 std::ostream& out, WatchWakeup& wakeup)
        : m_reader(std::move(reader)), m_event(std::move(event)), m_json(asJson), m_limit(limit), m_out(out),
          m_wakeup(wakeup) {}

    // Runs on the raising thread; several may run at once.
    void print(const QLRTEvent& event);
    int64_t printed() const { return m_printed.load(); }
    bool outputClosed() const {
        std::lock_guard lock(m_outLock);
        return m_outputClosed;
    }

    // The two forms of a line, without its end.
    static std::string line(const std::string& event, const EventOccurrence& occurrence);
    static nlohmann::ordered_json json(const std::string& event, const EventOccurrence& occurrence);

  private:
    EventReader m_reader;
    std::string m_event;
    bool m_json;
    std::optional<int64_t> m_limit;
    std::ostream& m_out;
    WatchWakeup& m_wakeup;
    mutable std::mutex m_outLock;
    bool m_outputClosed = false; // under m_outLock
    std::atomic<int64_t> m_printed{0};
};

} // namespace qlnet
