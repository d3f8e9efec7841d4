#pragma once
// The object commands over the entry points: create an object, call a method, read and write a property or
// field, static (on a class named by text) or on an object held by id. Every value crosses as a handle;
// the ones made here for arguments are closed after the call.
#include "ArgumentConverter.h"
#include "ObjectHandle.h"

#include <optional>
#include <string>
#include <vector>

namespace qlnet {

// What a member is called on: a class (its static members) or an object.
struct Target {
    std::string qualifiedName; // static: "Type" or "Type, Assembly"
    int32_t object = 0;        // instance: the held id
    bool isStatic() const { return object == 0; }
    static Target ofType(std::string written) { return {std::move(written), 0}; }
    static Target ofObject(int32_t id) { return {{}, id}; }
};

// A value handed back: its handle (0 for null or void) and the type the member declares.
struct Value {
    std::string name; // a parameter's name for out values; empty for the result
    std::string declaredType;
    ObjectHandle handle;
    int argument = -1;             // out values: the index of their argument
    bool argumentReleased = false; // out values: the library released the handle passed for that argument
};

struct Outcome {
    Value result;
    std::vector<Value> outs; // by-reference parameters, in order
};

// One of the commands new, call, get and set, with its words already read.
struct ObjectCommand {
    enum class Verb { New, Call, Get, Set };
    Verb verb = Verb::Call;
    std::string qualifiedName;                     // new
    Target target;                                 // call, get, set
    std::string member;                            // call: the method; get, set: the property or field
    std::vector<Argument> arguments;               // new, call; set: the one value
    std::optional<std::vector<std::string>> types; // new, call: --types
};

class ObjectSession {
  public:
    explicit ObjectSession(const QLAppDomainSetup& table) : m_table(table), m_converter(table) {}

    Outcome create(const std::string& qualifiedName, const std::vector<Argument>& arguments,
                   const std::optional<std::vector<std::string>>& types);
    Outcome call(const Target& target, const std::string& method, const std::vector<Argument>& arguments,
                 const std::optional<std::vector<std::string>>& types);
    // A property of that name if there is one, else a field.
    Outcome get(const Target& target, const std::string& member);
    void set(const Target& target, const std::string& member, const Argument& value);

    // Any of the four; set hands back a void result.
    Outcome perform(const ObjectCommand& command);

    // The run-time class name of a held object.
    std::string typeOf(int32_t id);

  private:
    ClassName classOf(const Target& target);
    const Member& memberOf(const std::vector<Member>& members, const Target& target, const std::string& cls,
                           const std::string& name);
    std::vector<ObjectHandle> convertAll(const std::vector<Argument>& arguments, const Overload& overload);

    const QLAppDomainSetup& m_table;
    ArgumentConverter m_converter;
};

} // namespace qlnet
