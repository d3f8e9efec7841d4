#pragma once
// The members of a class as the browsing entries list them, copied out of the library's records so that
// the lists go back at once: constructors and methods with their parameter types, properties and fields.
#include "ClassName.h"

#include <string>
#include <utility>
#include <vector>

namespace qlnet {

// The type of one parameter, return value, property or field.
struct MemberType {
    std::string name;               // full name; empty for a generic parameter
    std::u16string assemblyName;    // display name of its assembly
    std::u16string assemblyPath;    // empty for the assembly cache
    std::string paramName;          // parameters only
    int32_t paramFlags = 0;         // QL_PARAM_* for parameters
    int32_t typeFlags = 0;          // QL_TYPE_*
    std::string enumUnderlyingType; // enumerations: their integer type and named values
    std::vector<std::pair<std::string, int64_t>> enumItems;

    bool byRef() const { return (typeFlags & QL_TYPE_BYREF) != 0; }
    bool isEnum() const { return (typeFlags & QL_TYPE_ENUM) != 0; }
    // A by-reference parameter that only receives a value: nothing is passed in.
    bool outOnly() const { return byRef() && (paramFlags & (QL_PARAM_IN | QL_PARAM_OUT)) == QL_PARAM_OUT; }
    // The name the library's type lookup takes: a by-reference type carries its "&".
    std::u16string lookupName() const;
    // Points into this object: valid while it lives.
    QLAssembly record() const;
};

struct Overload {
    std::string name;
    bool isStatic = false;
    MemberType result; // the class itself for a constructor
    std::vector<MemberType> params;

    // "Max(System.Int32, System.Int32)"
    std::string signature() const;
};

struct Member {
    std::string name;
    int32_t flags = 0; // QL_PROP_*
    MemberType type;

    bool isField() const { return (flags & QL_PROP_FIELD) != 0; }
    bool isStatic() const { return (flags & QL_PROP_STATIC) != 0; }
};

// Methods (or constructors) of the class; overloads with a generic parameter type are left out, since no
// text can name their type.
std::vector<Overload> listOverloads(const QLAppDomainSetup& table, ClassName& cls, bool constructors);

// Properties, then public fields.
std::vector<Member> listMembers(const QLAppDomainSetup& table, ClassName& cls);

// Events, each as its handler's signature: the result its return type, the parameters those of its Invoke.
std::vector<Overload> listEvents(const QLAppDomainSetup& table, ClassName& cls);

} // namespace qlnet
