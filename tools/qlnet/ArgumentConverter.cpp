/*
 * Decides whether and how well an argument fits a .NET parameter type, and makes the object to
 * pass. For text, both the measuring and the converting go through one function that picks a host
 * type and a spelling for it, so they accept the same pairs of text and type. Measuring then ranks
 * the accepted types, while converting fills a host value and has the library turn it into a .NET
 * object. Null and held objects skip the text path: they are judged by the kind of type or by a
 * cast check. Answers about value types are remembered in the converter.
 */
#include "ArgumentConverter.h"

#include "HostValues.h"
#include "QlnetHost.h"

#include <cctype>
#include <regex>

namespace qlnet {
namespace {

// Only the spelling is classified. Whether a number is within a type's range is checked
// separately.
enum class Shape { Integer, Real, Boolean, Other };

Shape shapeOf(const std::string& text) {
    static const std::regex integer("-?[0-9]+");
    static const std::regex real("-?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?");
    // Integers are tested first because the real pattern matches them too. The whole text must
    // match: "12" is an Integer, "5.", ".5" and "1e3" are Real, while "+5" and "True" are Other.
    if (std::regex_match(text, integer)) return Shape::Integer;
    if (std::regex_match(text, real)) return Shape::Real;
    if (text == "true" || text == "false") return Shape::Boolean;
    return Shape::Other;
}

template <typename T> bool fits(const std::string& text) {
    try {
        // The parsed value is thrown away. What counts is whether parseInteger throws, as for 300
        // read as uint8_t.
        parseInteger<T>(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool isTimestamp(const std::string& text) {
    try {
        parseTimestamp(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// One UTF-16 code unit, or none.
std::optional<char16_t> singleUnit(const std::string& text) {
    std::u16string units = toUtf16(text);
    // Empty text is refused, and so is a character outside the Basic Multilingual Plane, which
    // takes two units.
    if (units.size() != 1) return std::nullopt;
    return units[0];
}

// Serves two purposes: being in the map marks a type as an integer type, and the mapped code is
// the host type it travels as.
const std::map<std::string, int32_t>& integerCodes() {
    static const std::map<std::string, int32_t> codes = {
        {"System.SByte", QL_TYPE_I8},   {"System.Int16", QL_TYPE_I16},  {"System.Int32", QL_TYPE_I32},
        {"System.Int64", QL_TYPE_I64},  {"System.Byte", QL_TYPE_U8},    {"System.UInt16", QL_TYPE_U16},
        {"System.UInt32", QL_TYPE_U32}, {"System.UInt64", QL_TYPE_U64},
    };
    return codes;
}

bool integerFits(int32_t code, const std::string& text) {
    switch (code) {
    case QL_TYPE_I8:
        return fits<int8_t>(text);
    case QL_TYPE_I16:
        return fits<int16_t>(text);
    case QL_TYPE_I32:
        return fits<int32_t>(text);
    case QL_TYPE_I64:
        return fits<int64_t>(text);
    case QL_TYPE_U8:
        return fits<uint8_t>(text);
    case QL_TYPE_U16:
        return fits<uint16_t>(text);
    case QL_TYPE_U32:
        return fits<uint32_t>(text);
    // Callers pass only codes from integerCodes, so the one left here is QL_TYPE_U64.
    default:
        return fits<uint64_t>(text);
    }
}

// An item by its name, also written after the enumeration's simple or full name ("MidpointRounding.ToEven").
bool findItem(const MemberType& type, const std::string& text, int64_t& value) {
    const auto dot = type.name.rfind('.');
    // For System.MidpointRounding this is "MidpointRounding", so ToEven is found under three
    // spellings, all case-sensitive.
    const std::string simple = dot == std::string::npos ? type.name : type.name.substr(dot + 1);
    for (const auto& [name, itemValue] : type.enumItems)
        if (name == text || simple + "." + name == text || type.name + "." + name == text) {
            value = itemValue;
            return true;
        }
    return false;
}

// How a text travels as host data: the host type, the text in that type's form, and whether the
// conversion must be told the .NET type (only Char, Decimal and enumerations steer it).
struct HostForm {
    int32_t code;
    std::string text;
    bool steered = false;
};

// An empty result means the text cannot be passed as that type. Both cost and convert rely on this
// answer.
std::optional<HostForm> hostFormOf(const std::string& text, const MemberType& type) {
    const Shape shape = shapeOf(text);
    const std::string& name = type.name;
    if (type.isEnum()) {
        auto underlying = integerCodes().find(type.enumUnderlyingType);
        if (underlying == integerCodes().end()) return std::nullopt;
        int64_t value = 0;
        // Item names are tried before numbers, and the item's value then travels as decimal text
        // in the enumeration's underlying type.
        if (findItem(type, text, value)) return HostForm{underlying->second, std::to_string(value), true};
        // A number only has to fit the underlying type. It need not belong to a named item.
        if (shape == Shape::Integer && integerFits(underlying->second, text))
            return HostForm{underlying->second, text, true};
        return std::nullopt;
    }
    if (auto integer = integerCodes().find(name); integer != integerCodes().end()) {
        if (shape == Shape::Integer && integerFits(integer->second, text))
            return HostForm{integer->second, text};
        return std::nullopt;
    }
    if (name == "System.Double" || name == "System.Single" || name == "System.Decimal") {
        if (shape != Shape::Integer && shape != Shape::Real) return std::nullopt;
        if (name == "System.Single") return HostForm{QL_TYPE_FLOAT32, text};
        // Decimal travels as a double, so the conversion has to be told the target or the value
        // would not arrive as a Decimal.
        return HostForm{QL_TYPE_FLOAT64, text, name == "System.Decimal"};
    }
    // Every text is accepted, "42" and "true" included. The cost keeps String behind the closer
    // types for those.
    if (name == "System.String") return HostForm{QL_TYPE_STRING, text};
    if (name == "System.Boolean") {
        if (shape != Shape::Boolean) return std::nullopt;
        return HostForm{QL_TYPE_BOOLEAN, text};
    }
    if (name == "System.Char") {
        auto unit = singleUnit(text);
        if (!unit) return std::nullopt;
        // The character travels as its code: "A" becomes the text "65" in a U16, and only the
        // steering makes it a Char and not a UInt16.
        return HostForm{QL_TYPE_U16, std::to_string(static_cast<unsigned>(*unit)), true};
    }
    if (name == "System.DateTime") {
        if (!isTimestamp(text)) return std::nullopt;
        return HostForm{QL_TYPE_MEASURE, text};
    }
    if (name == "System.Object") {
        switch (shape) {
        case Shape::Integer:
            // Object names no target, so the smallest of three types that holds the number is
            // taken: 5 goes as I32, 3000000000 as I64 and 99999999999999999999 as a double.
            if (fits<int32_t>(text)) return HostForm{QL_TYPE_I32, text};
            if (fits<int64_t>(text)) return HostForm{QL_TYPE_I64, text};
            return HostForm{QL_TYPE_FLOAT64, text};
        case Shape::Real:
            return HostForm{QL_TYPE_FLOAT64, text};
        case Shape::Boolean:
            return HostForm{QL_TYPE_BOOLEAN, text};
        case Shape::Other:
            return HostForm{QL_TYPE_STRING, text};
        }
    }
    return std::nullopt;
}

// The preference among the types a text converts to.
int textCost(const std::string& text, const MemberType& type) {
    // Expects a text that hostFormOf has accepted for this type. Only the order of the numbers
    // matters: "42" costs 0 for Int32, 1 for Int64, 2 for Double, 3 for String, 4 for Int16, 5 for
    // Decimal, 6 for Object and 7 for an enumeration.
    const Shape shape = shapeOf(text);
    const std::string& name = type.name;
    if (name == "System.Object") return 6;
    // An item written by name is a perfect fit, while a bare number is nearly the last choice.
    if (type.isEnum()) return shape == Shape::Integer ? 7 : 0;
    if (name == "System.String") return shape == Shape::Other ? 0 : 3;
    switch (shape) {
    case Shape::Integer:
        if (name == "System.Int32") return 0;
        if (name == "System.Int64") return 1;
        if (name == "System.Double") return 2;
        if (name == "System.Single" || name == "System.Decimal") return 5;
        // Reached only by a single digit, which Char takes as the character: "7" would be passed
        // as '7', not as the number 7.
        if (name == "System.Char") return 8;
        return 4; // the other integer types
    case Shape::Real:
        return name == "System.Double" ? 0 : 1;
    default:
        // A lone "x" costs 1 as a Char but 0 as a String, so String is preferred.
        return name == "System.Boolean" ? 0 : 1; // a Char, a DateTime
    }
}

} // namespace

void refuseScriptName(const std::string& word) {
    if (!word.empty() && word[0] == '$')
        throw std::runtime_error("names like " + word + " are kept only by qlnet run");
}

Argument commandLineArgument(const std::string& word) {
    // Runs first so that a "$" word is refused and not passed on as ordinary text.
    refuseScriptName(word);
    return word == "null" ? Argument::null() : Argument::ofText(word);
}

bool ArgumentConverter::isValueType(const MemberType& type) {
    // Enumerations and integer types are known to be value types, so the library is asked only
    // about the rest, and once per type name.
    if (type.isEnum() || integerCodes().count(type.name)) return true;
    auto known = m_valueTypes.find(type.name);
    if (known != m_valueTypes.end()) return known->second;
    // Null fits only reference types; the library knows which a type is.
    static std::u16string valueTypeName = u"System.ValueType";
    static std::u16string mscorlib = u"mscorlib";
    QLAssembly child = type.record();
    QLAssembly parent{mscorlib.data(), nullptr};
    std::u16string name = toUtf16(type.name);
    int32_t inherits = 0;
    // A code other than 0 throws before anything is stored, so a failed question is never
    // remembered as an answer.
    if (int32_t code =
            m_table.DNClassInheritsFrom(&child, name.c_str(), &parent, valueTypeName.c_str(), &inherits))
        throw std::runtime_error("asking whether " + type.name + " is a value type failed with code " +
                                 std::to_string(code));
    return m_valueTypes[type.name] = inherits != 0;
}

std::optional<int> ArgumentConverter::cost(const Argument& argument, const MemberType& type) {
    if (type.outOnly()) return 0;
    switch (argument.kind) {
    case Argument::Kind::Null:
        if (isValueType(type)) return std::nullopt;
        // The more specific type wins for null: String, then other reference types, then Object.
        return type.name == "System.String" ? 1 : type.name == "System.Object" ? 3 : 2;
    case Argument::Kind::Object: {
        if (argument.objectType == type.name) return 0;
        // Object takes any held object, so it is answered without the library and ranks behind the
        // exact class (0) and a possible cast (2).
        if (type.name == "System.Object") return 5;
        QLAssembly record = type.record();
        std::u16string name = toUtf16(type.name);
        int32_t ok = 0;
        LStrHandle error = nullptr;
        // A failing entry throws, which keeps it apart from the plain answer that the cast is not
        // possible.
        checkEntry("DNIsDownCastOK",
                   m_table.DNIsDownCastOK(argument.object, &record, name.c_str(), &ok, &error), error);
        if (ok) return 2;
        return std::nullopt;
    }
    case Argument::Kind::Text:
        if (!hostFormOf(argument.text, type)) return std::nullopt;
        return textCost(argument.text, type);
    }
    return std::nullopt;
}

ObjectHandle ArgumentConverter::convert(const Argument& argument, const MemberType& type) {
    // Null gives an empty handle whatever the type is. Whether null fits is settled by cost, not
    // here.
    if (type.outOnly() || argument.kind == Argument::Kind::Null) return {};
    // Borrowed because the object still belongs to whoever holds it, so the returned handle must
    // not release it.
    if (argument.kind == Argument::Kind::Object) return ObjectHandle::borrowed(argument.object);
    auto form = hostFormOf(argument.text, type);
    if (!form) throw std::runtime_error("'" + argument.text + "' cannot be passed as " + type.name);
    // A timestamp has its own descriptor function, while the other host types are described by
    // their code alone.
    TdOwner td(form->code == QL_TYPE_MEASURE ? QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL)
                                             : QLRTTypeNew(form->code, QLRT_ALIGN_NATURAL));
    if (!td) throw std::runtime_error("the host has no descriptor for " + type.name);
    // Handed to fillHostValue below and kept until the function returns, so whatever is stored in
    // it outlasts the conversion that reads the value.
    std::vector<std::unique_ptr<uint8_t[]>> keep;
    HostValue value(td.get(), 0);
    fillHostValue(form->code, form->text, value.slot(), keep);
    QLAssembly record = type.record();
    std::u16string name = toUtf16(type.name);
    int32_t id = 0;
    LStrHandle error = nullptr;
    checkEntry("DNConvertToDNType",
               m_table.DNConvertToDNType(value.slot(), td.get(), form->steered ? &record : nullptr,
                                         form->steered ? name.c_str() : nullptr, &id, &error),
               error);
    return ObjectHandle::owned(m_table, id);
}

} // namespace qlnet
