#pragma once
// Arguments written as text (or objects a script holds) made into .NET objects for a parameter type, and
// the measure of how well each fits a type, by which overloads are chosen.
#include "MemberCatalog.h"
#include "ObjectHandle.h"

#include <map>
#include <optional>
#include <string>

namespace qlnet {

struct Argument {
    enum class Kind { Text, Null, Object };
    Kind kind = Kind::Text;
    std::string text;       // as written; "null" or "$name" for the other kinds
    int32_t object = 0;     // Object: the held id (0 when the name holds null)
    std::string objectType; // Object: its run-time class

    static Argument ofText(std::string text) { return {Kind::Text, std::move(text), 0, {}}; }
    static Argument null() { return {Kind::Null, "null", 0, {}}; }
    static Argument ofObject(std::string name, int32_t id, std::string type) {
        return {id ? Kind::Object : Kind::Null, std::move(name), id, std::move(type)};
    }
};

// A word of one command line (not a script): "null" passes no object; "$name" is refused, since objects
// are kept by name only inside qlnet run.
Argument commandLineArgument(const std::string& word);
void refuseScriptName(const std::string& word);

class ArgumentConverter {
  public:
    explicit ArgumentConverter(const QLAppDomainSetup& table) : m_table(table) {}

    // Lower is a better fit; none when the argument cannot be passed as that type. A whole number fits
    // Int32 best, then Int64, Double and String.
    std::optional<int> cost(const Argument& argument, const MemberType& type);

    // The argument as a .NET object of that type: a new handle, the held object borrowed, or none for null
    // and for a parameter that only receives a value. Throws when the text does not convert.
    ObjectHandle convert(const Argument& argument, const MemberType& type);

  private:
    bool isValueType(const MemberType& type);
    const QLAppDomainSetup& m_table;
    std::map<std::string, bool> m_valueTypes;
};

} // namespace qlnet
