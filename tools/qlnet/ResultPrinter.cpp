/*
 * Turns the values of an Outcome into plain lines or one JSON document. For each value, show takes
 * the held id, asks for the object's run-time class and lets valueText pick how to read it; the
 * Shown it builds then renders itself. Reading goes through the entry table, either by converting
 * the object into a host value or by invoking ToString and converting the string that comes back.
 * Null has no text at any stage, which keeps it distinct from an empty string.
 */
#include "ResultPrinter.h"

#include "HostValues.h"
#include "QlnetHost.h"

#include <charconv>
#include <cmath>

namespace qlnet {
namespace {

// The array is static because the returned struct still points at it after the function has ended.
QLAssembly coreLibrary() {
    static char16_t name[] = u"mscorlib";
    return QLAssembly{name, nullptr};
}

// Text as a new .NET string.
ObjectHandle dotnetString(const QLAppDomainSetup& table, const std::string& text) {
    TdOwner td(QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL));
    HostValue host(td.get(), 0);
    // Declared beside the host value so that buffers fillHostValue puts here last until the entry
    // call is over.
    std::vector<std::unique_ptr<uint8_t[]>> keep;
    fillHostValue(QL_TYPE_STRING, text, host.slot(), keep);
    QLAssembly mscorlib = coreLibrary();
    int32_t id = 0;
    LStrHandle error = nullptr;
    // checkEntry takes error by reference, so it sees what the entry wrote although both are
    // arguments of the same call. The other entry calls here rely on this too.
    checkEntry("DNConvertToDNType",
               table.DNConvertToDNType(host.slot(), td.get(), &mscorlib, u"System.String", &id, &error),
               error);
    return ObjectHandle::owned(table, id);
}

// An instance method of a core-library class that takes strings and returns one, on held object `id`.
std::optional<std::string> invokeText(const QLAppDomainSetup& table, const char16_t* type, int32_t id,
                                      const char16_t* method, const std::vector<std::string>& arguments) {
    // Keeps the argument strings held until the function returns, so their ids are valid during
    // the invocation.
    std::vector<ObjectHandle> held;
    for (const auto& a : arguments)
        held.push_back(dotnetString(table, a));
    QLAssembly mscorlib = coreLibrary();
    // Slot 0 of all four arrays describes the return value and the arguments follow from slot 1,
    // hence the size plus one. ToString with "o" passes two slots: data starts as 0 and the id of
    // "o", and data[0] holds the result's id afterwards.
    std::vector<QLAssembly*> assemblies(held.size() + 1, &mscorlib);
    std::vector<const char16_t*> types(held.size() + 1, u"System.String");
    std::vector<int32_t> flags{0}, data{0};
    for (const auto& h : held) {
        flags.push_back(QL_PARAM_IN);
        data.push_back(h.id());
    }
    LStrHandle error = nullptr;
    checkEntry("DNInvokeMethod",
               table.DNInvokeMethod(QL_INVOKE_INSTANCE, &mscorlib, type, id, method,
                                    static_cast<int32_t>(data.size()), assemblies.data(), types.data(),
                                    flags.data(), data.data(), &error),
               error);
    ObjectHandle text = ObjectHandle::owned(table, data[0]);
    // A method that returned null gives nullopt, not an empty text.
    if (text.id() == 0) return std::nullopt;
    return objectText(table, text.id());
}

// Float must be the C++ type that code describes, as load reads the slot's bytes as a Float:
// double with QL_TYPE_FLOAT64, float with QL_TYPE_FLOAT32.
template <typename Float> Float hostNumber(const QLAppDomainSetup& table, int32_t id, int32_t code) {
    TdOwner td(QLRTTypeNew(code, QLRT_ALIGN_NATURAL));
    HostValue number(td.get(), 0);
    LStrHandle error = nullptr;
    checkEntry("DNConvertToQLType", table.DNConvertToQLType(&id, number.slot(), td.get(), 0, &error), error);
    return load<Float>(number.slot());
}

// The round-trip form says the kind: "Z" for UTC, an offset for local time, nothing when unspecified.
std::string kindOfRoundTrip(const std::string& text) {
    if (!text.empty() && text.back() == 'Z') return "Utc";
    // An offset such as "+01:00" is six characters long, so its sign is sixth from the end and its
    // colon third. Testing both keeps a "-" elsewhere in the text from counting as an offset;
    // shorter text gets a blank and falls through to "Unspecified".
    const auto sign = text.size() >= 6 ? text[text.size() - 6] : ' ';
    if ((sign == '+' || sign == '-') && text[text.size() - 3] == ':') return "Local";
    return "Unspecified";
}

const char* const kIntegerTypes[] = {"System.SByte",  "System.Byte",   "System.Int16", "System.UInt16",
                                     "System.Int32",  "System.UInt32", "System.Int64", "System.UInt64",
                                     "System.IntPtr", "System.UIntPtr"};

} // namespace

std::string objectText(const QLAppDomainSetup& table, int32_t id) {
    TdOwner td(QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL));
    HostValue text(td.get(), 0);
    LStrHandle error = nullptr;
    checkEntry("DNConvertToQLType", table.DNConvertToQLType(&id, text.slot(), td.get(), 0, &error), error);
    // The handle is read but not disposed, unlike in takeText: it still belongs to the slot. A
    // null handle counts as empty text.
    auto handle = load<LStrHandle>(text.slot());
    if (!handle) return {};
    return std::string(reinterpret_cast<const char*>((*handle)->str),
                       static_cast<std::size_t>((*handle)->cnt));
}

std::optional<std::string> invokeToString(const QLAppDomainSetup& table, int32_t id) {
    // Naming System.Object lets this work without knowing the object's class.
    return invokeText(table, u"System.Object", id, u"ToString", {});
}

// type has to be the full run-time name, as show passes it. Floating-point values are fetched as
// numbers and formatted on this side, and a DateTime is asked for its round-trip form because
// kindOfRoundTrip reads the kind from that.
ValueText valueText(const QLAppDomainSetup& table, int32_t id, const std::string& type) {
    if (type == "System.Double") return {shortestText(hostNumber<double>(table, id, QL_TYPE_FLOAT64)), {}};
    if (type == "System.Single") return {shortestText(hostNumber<float>(table, id, QL_TYPE_FLOAT32)), {}};
    if (type == "System.DateTime") {
        const std::string iso = invokeText(table, u"System.DateTime", id, u"ToString", {"o"}).value_or("");
        return {iso, kindOfRoundTrip(iso)};
    }
    return {objectText(table, id), {}};
}

nlohmann::json Shown::json() const {
    nlohmann::json out = {{"type", type},
                          {"value", value ? nlohmann::json(*value) : nlohmann::json(nullptr)},
                          {"handle", handle}};
    if (kind) out["kind"] = *kind;
    return out;
}

std::string Shown::text() const {
    // A null from a member that is not void still shows, as in "System.String: null".
    if (type == "System.Void" && !value) return type;
    return type + ": " + (value ? *value : "null") + (kind ? " (" + *kind + ")" : "");
}

nlohmann::json Shown::typedValue() const {
    if (!value) return nullptr;
    if (type == "System.Boolean") return *value == "True";
    for (const char* integer : kIntegerTypes)
        if (type == integer) {
            const char* begin = value->data();
            const char* end = begin + value->size();
            // Two parses cover both ends of the range: "-5" needs the signed one, while
            // 18446744073709551615 fits just the unsigned one. Text that is not consumed to its
            // end is handed back as a string.
            int64_t negative = 0;
            uint64_t positive = 0;
            if (!value->empty() && value->front() == '-') {
                if (std::from_chars(begin, end, negative).ptr == end) return negative;
            } else if (std::from_chars(begin, end, positive).ptr == end) {
                return positive;
            }
            return *value;
        }
    if (type == "System.Double" || type == "System.Single") {
        const double number = parseDouble(*value);
        // JSON has no NaN or infinity, so those stay text.
        if (std::isfinite(number)) return number;
    }
    return *value;
}

Shown show(const QLAppDomainSetup& table, const Value& value) {
    const int32_t id = value.handle.id();
    // A null has no object to ask, so the declared type is shown. Otherwise the run-time class
    // replaces it: a result declared System.Object that holds an Int32 shows as System.Int32.
    if (id == 0) return Shown{value.declaredType, std::nullopt, 0, std::nullopt};
    const std::string type = ClassName::ofObject(table, id).name();
    ValueText shown = valueText(table, id, type);
    return Shown{type, std::move(shown.text), id, std::move(shown.kind)};
}

void printOutcome(const QLAppDomainSetup& table, const Outcome& outcome, const std::string& name, bool asJson,
                  std::ostream& out) {
    const Shown result = show(table, outcome.result);
    if (asJson) {
        nlohmann::json document = result.json();
        if (!name.empty()) document["name"] = name;
        // "out" is present just when there are by-reference values, and a void result still yields
        // a document, with a null value and handle 0.
        if (!outcome.outs.empty()) {
            nlohmann::json outs = nlohmann::json::array();
            for (const auto& v : outcome.outs) {
                nlohmann::json entry = show(table, v).json();
                entry["name"] = v.name;
                outs.push_back(entry);
            }
            document["out"] = outs;
        }
        out << document.dump() << "\n";
        return;
    }
    // Both tests are needed: id 0 alone may also be a null result, which has to be printed. The
    // out values below are printed even after a void call.
    const bool isVoid = outcome.result.declaredType == "System.Void" && outcome.result.handle.id() == 0;
    if (!isVoid) out << (name.empty() ? "" : name + " = ") << result.text() << "\n";
    for (const auto& v : outcome.outs)
        out << "out " << v.name << " = " << show(table, v).text() << "\n";
}

} // namespace qlnet
