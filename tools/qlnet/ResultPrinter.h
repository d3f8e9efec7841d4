#pragma once
// How a result looks: "TYPE: TEXT" for people, {"type", "value", "handle"} for scripts. The type is the
// value's run-time class, the text its .NET string form, except where that form loses what the value is:
// doubles and singles print the shortest text that reads back to the same number, a DateTime prints in
// ISO 8601 with its kind.
#include "ObjectSession.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

namespace qlnet {

struct Shown {
    std::string type;                 // run-time class; the declared type for null and void
    std::optional<std::string> value; // none for null and void
    int32_t handle = 0;
    std::optional<std::string> kind; // a DateTime's kind: "Utc", "Local" or "Unspecified"
    // {"type", "value", "handle"}, with "kind" for a DateTime.
    nlohmann::json json() const;
    // "System.Int32: 7", "System.Xml.XmlNode: null", "System.Void", "System.DateTime: 2004-...Z (Utc)"
    std::string text() const;
    // The value alone as JSON: numbers and Booleans as such (a double that is not finite stays text), null
    // as null, the rest as text.
    nlohmann::json typedValue() const;
};

Shown show(const QLAppDomainSetup& table, const Value& value);

// The text of held object `id`, of run-time class `type`, as show() makes it.
struct ValueText {
    std::string text;
    std::optional<std::string> kind;
};
ValueText valueText(const QLAppDomainSetup& table, int32_t id, const std::string& type);

// A held object's text as the conversion to a host string makes it (Convert.ToString); the handle stays.
std::string objectText(const QLAppDomainSetup& table, int32_t id);

// Object.ToString of a held object, called as any method is; none when it returns null.
std::optional<std::string> invokeToString(const QLAppDomainSetup& table, int32_t id);

// Prints a command's outcome; `name` is the script name that keeps the result, or empty. A void result
// prints nothing for people.
void printOutcome(const QLAppDomainSetup& table, const Outcome& outcome, const std::string& name, bool asJson,
                  std::ostream& out);

} // namespace qlnet
