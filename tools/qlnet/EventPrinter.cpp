/*
 * Formats delivered events and writes them to one stream shared by the raising threads. print has
 * m_reader read the event, turns the result into a finished line with line or json, and then
 * writes it under m_outLock. The closed flag, the limit check and the count are handled under that
 * same lock, so lines don't interleave and no event past the limit gets out.
 */
#include "EventPrinter.h"

#include <cstdio>
#include <ctime>

namespace qlnet {
namespace {

struct LocalTime {
    std::tm fields{};
    int milliseconds = 0;
};

LocalTime localTime(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    auto ms = sinceEpoch.count() % 1000;
    std::time_t seconds = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    // Division and remainder truncate toward zero: -1 ms gives second 0 and ms -1, corrected here
    // to second -1 and ms 999.
    if (ms < 0) { // before 1970
        ms += 1000;
        --seconds;
    }
    LocalTime local;
    localtime_r(&seconds, &local.fields);
    local.milliseconds = static_cast<int>(ms);
    return local;
}

// "22:31:05.123"
std::string clockText(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.fields.tm_hour, t.fields.tm_min,
                  t.fields.tm_sec, t.milliseconds);
    return text;
}

// "2026-12-23T22:31:05.123+01:00"
std::string isoText(const LocalTime& t) {
    char date[32], text[64];
    std::strftime(date, sizeof date, "%Y-%m-%d", &t.fields);
    const long offset = t.fields.tm_gmtoff / 60;
    // The sign comes off before the split, or both parts would carry it: -12600 s is -210 min,
    // printed as -03:30.
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text, sizeof text, "%sT%s%c%02ld:%02ld", date, clockText(t).c_str(), offset < 0 ? '-' : '+',
                  magnitude / 60, magnitude % 60);
    return text;
}

} // namespace

std::string EventPrinter::line(const std::string& event, const EventOccurrence& occurrence) {
    std::string out = clockText(localTime(occurrence.time)) + " " + event + "(";
    for (std::size_t i = 0; i < occurrence.arguments.size(); ++i)
        out += (i ? ", " : "") + occurrence.arguments[i].text();
    return out + ")";
}

nlohmann::ordered_json EventPrinter::json(const std::string& event, const EventOccurrence& occurrence) {
    using nlohmann::ordered_json;
    ordered_json args = ordered_json::array();
    for (const auto& a : occurrence.arguments) {
        ordered_json arg = {{"type", a.type.empty() ? ordered_json(nullptr) : ordered_json(a.type)},
                            {"value", ordered_json(a.value)}};
        if (a.properties) {
            ordered_json properties = ordered_json::object();
            for (const auto& p : *a.properties)
                properties[p.name] = p.json();
            arg["properties"] = properties;
        }
        args.push_back(arg);
    }
    return {{"event", event}, {"time", isoText(localTime(occurrence.time))}, {"args", args}};
}

void EventPrinter::print(const QLRTEvent& event) {
    // Read before taking the lock: the texts call into the library, and other raisers need not wait.
    const EventOccurrence occurrence = m_reader.read(event);
    // By default dump throws on invalid UTF-8; with replace, a malformed string becomes U+FFFD and
    // the line still goes out.
    const std::string text =
        m_json
            ? json(m_event, occurrence).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            : line(m_event, occurrence);
    std::lock_guard lock(m_outLock);
    if (m_outputClosed || (m_limit && m_printed.load() >= *m_limit)) return;
    // The flush makes a closed pipe show at this event instead of when a buffer fills.
    m_out << text << "\n" << std::flush;
    // A reader that went away (`| head -2`) ends the watch as the count does.
    if (!m_out) {
        m_outputClosed = true;
        m_wakeup.notify();
        return;
    }
    // With a limit of 2, the second event gets 1 from fetch_add and notifies. An empty m_limit
    // equals no number, so an unlimited watch isn't woken here.
    if (m_printed.fetch_add(1) + 1 == m_limit) m_wakeup.notify();
}

} // namespace qlnet
