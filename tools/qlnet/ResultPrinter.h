#pragma once
// How a result looks: "TYPE: TEXT" for people, {"type", "value", "handle"} for scripts. The type is the
// value's run-time class, the text its .NET string form.
#include "ObjectSession.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace qlnet {

struct Shown {
    std::string type;                 // run-time class; the declared type for null and void
    std::optional<std::string> value; // none for null and void
    int32_t handle = 0;
    nlohmann::json json() const;
    std::string text() const; // "System.Int32: 7", "System.Xml.XmlNode: null", "System.Void"
};

Shown show(const QLAppDomainSetup& table, const Value& value);

// A held object's text as the conversion to a host string makes it (Convert.ToString); the handle stays.
std::string objectText(const QLAppDomainSetup& table, int32_t id);

// Prints a command's outcome; `name` is the script name that keeps the result, or empty. A void result
// prints nothing for people.
void printOutcome(const QLAppDomainSetup& table, const Outcome& outcome, const std::string& name, bool asJson,
                  std::ostream& out);

} // namespace qlnet
