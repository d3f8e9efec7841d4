#pragma once
// What a delivered event carried, read while the host's handler runs: the record, its host data and the
// cookies of its objects are gone once the handler returns, so every text is made here, on the raising
// thread. Arguments that are event arguments (of a class derived from System.EventArgs) are opened: their
// public readable instance properties are read and shown with them.
#include "MemberCatalog.h"
#include "ResultPrinter.h"

#include "qlrt.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qlnet {

// One property of an event-arguments object: its value, or why it could not be read.
struct ArgumentProperty {
    std::string name;
    std::optional<Shown> value; // none when reading failed
    std::string failure;        // the reason, when it failed
    // "Name: TEXT", or "Name: (failed: REASON)".
    std::string text() const;
    // Numbers and Booleans as such, text as strings, null as null; a failure as {"error": REASON}.
    nlohmann::ordered_json json() const;
};

struct EventArgument {
    std::string type;     // the value's run-time .NET type; for null the declared type, or empty if unknown
    nlohmann::json value; // numbers and Booleans as such, arrays as lists, strings, timestamps (UTC) and
                          // objects (their ToString) as strings; null for null
    std::optional<std::vector<ArgumentProperty>> properties; // event arguments only
    // "TYPE: TEXT", as the other commands show a value, strings unquoted; event arguments as
    // "TYPE {Name: TEXT, ...}", with ": TEXT" kept when their ToString says more than the type's name.
    std::string text() const;
};

struct EventOccurrence {
    std::chrono::system_clock::time_point time; // when the library made the event's record
    std::vector<EventArgument> arguments;
};

class EventReader {
  public:
    // `signature` is the event's handler as the class lists it, when it was found: it says whether the
    // record begins with a return slot, and gives the declared type of a null argument. `picked`, when
    // given, names the properties of event arguments to show, in that order; else all are shown, by name.
    EventReader(const QLAppDomainSetup& table, std::optional<Overload> signature,
                std::optional<std::vector<std::string>> picked = std::nullopt)
        : m_table(table), m_signature(std::move(signature)), m_picked(std::move(picked)),
          m_classes(std::make_unique<ClassCache>()) {}

    // Never throws for an argument it cannot read: that argument's value says why instead.
    EventOccurrence read(const QLRTEvent& event) const;

    // The public readable instance properties of a class derived from System.EventArgs, by name; none for
    // any other class.
    static std::optional<std::vector<Member>> argumentProperties(const QLAppDomainSetup& table,
                                                                 ClassName& cls);

  private:
    // The properties of each class of object seen (null: not event arguments), filled as objects arrive
    // from any raising thread.
    struct ClassCache {
        std::mutex lock;
        std::map<std::string, std::shared_ptr<const std::vector<Member>>> properties;
    };

    bool hasReturnSlot() const;
    EventArgument argument(const QLRTEventParam& param, std::size_t index) const;
    nlohmann::json valueOf(const QLRTVariantContent& content, EventArgument& shown) const;
    nlohmann::json objectValue(uint32_t cookie, EventArgument& shown) const;
    std::shared_ptr<const std::vector<Member>> propertiesOf(ClassName& cls) const;
    std::vector<ArgumentProperty> readProperties(const ClassName& cls, int32_t id,
                                                 const std::vector<Member>& members) const;

    const QLAppDomainSetup& m_table;
    std::optional<Overload> m_signature;
    std::optional<std::vector<std::string>> m_picked;
    std::unique_ptr<ClassCache> m_classes;
};

} // namespace qlnet
