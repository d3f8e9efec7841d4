#pragma once
// What a delivered event carried, read while the host's handler runs: the record, its host data and the
// cookies of its objects are gone once the handler returns, so every text is made here, on the raising
// thread.
#include "MemberCatalog.h"

#include "qlrt.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qlnet {

struct EventArgument {
    std::string type;     // the value's run-time .NET type; for null the declared type, or empty if unknown
    nlohmann::json value; // numbers and Booleans as such, arrays as lists, strings, timestamps (UTC) and
                          // objects (their ToString) as strings; null for null
    // "TYPE: TEXT", as the other commands show a value; strings unquoted.
    std::string text() const;
};

struct EventOccurrence {
    std::chrono::system_clock::time_point time; // when the library made the event's record
    std::vector<EventArgument> arguments;
};

class EventReader {
  public:
    // `signature` is the event's handler as the class lists it, when it was found: it says whether the
    // record begins with a return slot, and gives the declared type of a null argument.
    EventReader(const QLAppDomainSetup& table, std::optional<Overload> signature)
        : m_table(table), m_signature(std::move(signature)) {}

    // Never throws for an argument it cannot read: that argument's value says why instead.
    EventOccurrence read(const QLRTEvent& event) const;

  private:
    bool hasReturnSlot() const;
    EventArgument argument(const QLRTEventParam& param, std::size_t index) const;
    nlohmann::json valueOf(const QLRTVariantContent& content, const std::string& type) const;
    nlohmann::json objectValue(uint32_t cookie) const;

    const QLAppDomainSetup& m_table;
    std::optional<Overload> m_signature;
};

} // namespace qlnet
