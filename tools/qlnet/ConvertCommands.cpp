// qlnet convert: a value from the command line as host data of a named host type, into .NET through
// DNConvertToDNType and back through DNConvertToQLType. Scalars are written as text, arrays and clusters as
// JSON (CompoundValues.h).
#include "Commands.h"
#include "CompoundTypes.h"
#include "CompoundValues.h"
#include "HostValues.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"

#include "qlrt.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qlnet {
namespace {

using nlohmann::json;

// What the host data in `slot` says, in words.
std::string describe(int32_t code, const uint8_t* slot, int32_t size) {
    char text[64];
    // Supplies the scalar text for "back to host", while compound types use readHostData. A
    // Boolean is printed as its byte and a timestamp as its raw fields, so the exact stored value
    // stays visible. size matters only for codes without a case of their own.
    switch (code) {
    case QL_TYPE_I8:
        return std::to_string(load<int8_t>(slot));
    case QL_TYPE_I16:
        return std::to_string(load<int16_t>(slot));
    case QL_TYPE_I32:
        return std::to_string(load<int32_t>(slot));
    case QL_TYPE_I64:
        return std::to_string(load<int64_t>(slot));
    case QL_TYPE_U8:
        return std::to_string(load<uint8_t>(slot));
    case QL_TYPE_U16:
        return std::to_string(load<uint16_t>(slot));
    case QL_TYPE_U32:
        return std::to_string(load<uint32_t>(slot));
    case QL_TYPE_U64:
        return std::to_string(load<uint64_t>(slot));
    case QL_TYPE_FLOAT32:
        return shortestText(load<float>(slot));
    case QL_TYPE_FLOAT64:
        return shortestText(load<double>(slot));
    case QL_TYPE_BOOLEAN:
        return std::to_string(load<uint8_t>(slot));
    case QL_TYPE_STRING: {
        auto handle = load<LStrHandle>(slot);
        if (!handle) return "null handle";
        return "count " + std::to_string((*handle)->cnt) + ": \"" +
               std::string(reinterpret_cast<const char*>((*handle)->str),
                           static_cast<std::size_t>((*handle)->cnt)) +
               "\"";
    }
    case QL_TYPE_PATH: {
        auto path = load<PathRef*>(slot);
        if (!path) return "null path";
        auto text = pathText(path);
        return text ? "path \"" + *text + "\"" : "path";
    }
    case QL_TYPE_SUBSTRING:
        return load<void*>(slot) ? "a sub-string record" : "null record (sub-strings are not written)";
    case QL_TYPE_MEASURE: {
        const auto t = load<ATime128>(slot);
        // Fits in 64 bytes: at most 8 + 20 characters for the seconds, 13 + 16 for the fraction,
        // and the terminator make 58.
        std::snprintf(text, sizeof text, "seconds %lld, fraction 0x%016llx",
                      static_cast<long long>(t.seconds), static_cast<unsigned long long>(t.fraction));
        return text;
    }
    default:
        return std::to_string(size) + " bytes";
    }
}

struct Options {
    std::string type;
    std::string value;
    std::string as;
    std::string assembly = "mscorlib";
    bool view = false;
    bool packed = false;
    bool json = false;
    // Each descriptor of the value going in or coming back is made with this one rule, so both
    // directions share a layout. The helper descriptors for texts use natural alignment
    // regardless.
    int32_t rule() const { return packed ? QLRT_ALIGN_PACKED : QLRT_ALIGN_NATURAL; }
};

// Sets code as well as making the descriptor. A text that is no scalar name is read as a numeric
// type code and gets a raw descriptor. The caller has to check the result for null.
TdOwner descriptorFor(const Options& o, int32_t& code) {
    const int32_t rule = o.rule();
    auto known = scalarHostTypes().find(o.type);
    if (known != scalarHostTypes().end()) {
        code = known->second.code;
        return TdOwner(code == QL_TYPE_MEASURE ? QLRTTypeNewTimestamp(rule) : QLRTTypeNew(code, rule));
    }
    code = parseInteger<int32_t>(o.type);
    return TdOwner(QLRTTypeNewRaw(code, 8, rule));
}

// The type the conversion makes by its rules: the code's own type, steered only by Char, Decimal and
// enumerations.
std::string ruleTypeOf(const Options& o, int32_t code) {
    // Serves only when the library does not report the object's type. uint16 asked for as
    // System.Char and double as System.Decimal are certain; any other request depends on whether
    // it names an enumeration, which is not known here, so the answer is worded as a condition. A
    // bare type code has no entry in the table and shows as "?".
    auto known = scalarHostTypes().find(o.type);
    const std::string own = known != scalarHostTypes().end() ? known->second.dotnet : "?";
    if (o.as.empty()) return own;
    if ((code == QL_TYPE_U16 && o.as == "System.Char") ||
        (code == QL_TYPE_FLOAT64 && o.as == "System.Decimal"))
        return o.as;
    return o.as + " if it is an enumeration, else " + own;
}

// A failed entry: reported, as every command's, with its code and text in words; exit code 1.
[[noreturn]] void entryFailed(const char* entry, int32_t code, LStrHandle& error, Subject subject = {}) {
    throw EntryFailure(entry, code, QlnetHost::takeText(error), std::move(subject));
}

// Both sides of one conversion, as printed.
struct ConvertReport {
    int32_t typeCode = 0;
    std::string inBytes;
    std::string dotnetType;
    // False when dotnetType was worked out by ruleTypeOf or compoundRuleType. It may then be a
    // phrase and not a type name, so it must not be passed to textOf.
    bool typeFromRuntime = true;
    json dotnetValue;
    std::string outBytes;
    json hostValue;
};

// Holds the host for the length of one conversion and wraps its entries, turning a nonzero result
// into an EntryFailure. The object ids it hands out are passed back to that same host. Everything
// that inspects an object has to run before the toHost call that releases it. The options are kept
// by reference and must outlive this object.
class Conversion {
  public:
    explicit Conversion(const Options& o)
        : m_options(o), m_asName(toUtf16(o.as)), m_assemblyName(toUtf16(o.assembly)) {}

    int32_t toDotnet(uint8_t* slot, IqlTypeDescriptor* td) {
        // The struct borrows the buffer of m_assemblyName, which is a member and so outlives the
        // call.
        QLAssembly assembly{m_assemblyName.data(), nullptr};
        LStrHandle error = nullptr;
        int32_t id = 0;
        // Without --as a null type name is passed, which leaves the choice of the .NET type to the
        // conversion rules.
        if (int32_t rc = table().DNConvertToDNType(
                slot, td, &assembly, m_options.as.empty() ? nullptr : m_asName.c_str(), &id, &error))
            entryFailed("DNConvertToDNType", rc, error,
                        m_options.as.empty() ? Subject{} : Subject::ofType(m_options.assembly, m_options.as));
        return id;
    }

    // Converts the object into the slot, which holds the type's default; the handle is kept unless `release`.
    void toHost(int32_t& id, uint8_t* slot, IqlTypeDescriptor* td, bool release, const char* what) {
        LStrHandle error = nullptr;
        if (int32_t rc = table().DNConvertToQLType(&id, slot, td, release ? 1 : 0, &error))
            entryFailed(what, rc, error);
    }

    // The object's text as results show it, for a known run-time `type`; else through a host string. The
    // handle stays.
    std::string textOf(int32_t id, const std::string& type = {}) {
        if (id == 0) return "null";
        // A known type goes through valueText, the way other results are shown. Without one the
        // object is converted into a host string, with release off, so that the caller can still
        // convert it back afterwards.
        if (!type.empty()) {
            const ValueText shown = valueText(table(), id, type);
            return shown.text + (shown.kind ? " (" + *shown.kind + ")" : "");
        }
        // Declared before the slot built on it, so it is destroyed after that slot.
        TdOwner stringTd(QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL));
        HostValue text(stringTd.get(), 0);
        toHost(id, text.slot(), stringTd.get(), false, "DNConvertToQLType (to a string)");
        auto handle = load<LStrHandle>(text.slot());
        return std::string(reinterpret_cast<const char*>((*handle)->str),
                           static_cast<std::size_t>((*handle)->cnt));
    }

    // The texts of a .NET array's elements in its shape. A one-dimensional array goes to a cluster of as many
    // strings, because a host string array of rank 1 may take a block copy of 8-byte numbers as its handles;
    // higher ranks are always converted element by element.
    json elementTextsOf(int32_t id, int32_t rank, int64_t length) {
        if (id == 0) return "null";
        std::string texts = "string" + rankBrackets(rank);
        // The type is put together as text and parsed: rank 1 and length 3 give
        // "cluster(string,string,string)", rank 2 gives "string[,]". Only rank 1 uses length; for
        // higher ranks the converted array brings its own sizes.
        if (rank == 1) {
            texts = "cluster(";
            for (int64_t i = 0; i < length; ++i)
                texts += i ? ",string" : "string";
            texts += ")";
        }
        // described points into type, so type needs a name of its own here; describing a temporary
        // would leave that pointer dangling.
        const HostType type = HostType::parse(texts);
        const DescribedType described = type.describe(QLRT_ALIGN_NATURAL);
        HostValue slot(described.td.get(), 0);
        toHost(id, slot.slot(), described.td.get(), false, "DNConvertToQLType (to strings)");
        return readHostData(described, slot.slot());
    }

    // The run-time type as the library describes it; empty when this build does not describe objects.
    std::string runtimeTypeOf(int32_t id) {
        if (id == 0) return "null";
        QLTypeInfo info{};
        // A failure is no error here: the empty result tells callers to fall back to the
        // conversion rules. A null object returns "null" above, which is not empty and so counts
        // as a type from the runtime.
        if (table().DNGetTypeInfoForObject(id, &info, nullptr) != 0) return {};
        // The name is copied out first, because the next call frees the info it belongs to.
        std::string text = toUtf8(info.typeName);
        table().DNFreeQLTypeInfo(&info);
        return text;
    }

  private:
    const QLAppDomainSetup& table() const { return m_host.table(); }

    const Options& m_options;
    QlnetHost m_host;
    std::u16string m_asName, m_assemblyName;
};

ConvertReport convertScalar(const Options& o) {
    Conversion conversion(o);
    ConvertReport report;
    TdOwner td = descriptorFor(o, report.typeCode);
    if (!td) throw std::runtime_error("no host descriptor for type '" + o.type + "'");
    // Holds memory that the filled slot may point to. It is declared before the slot so that it is
    // destroyed after it.
    std::vector<std::unique_ptr<uint8_t[]>> keep;
    HostValue in(td.get(), 0);
    fillHostValue(report.typeCode, o.value, in.slot(), keep);
    // Taken before the conversion, so the report shows the bytes exactly as they were handed over.
    report.inBytes = hexOf(in.slot(), static_cast<std::size_t>(in.size()));

    int32_t id = conversion.toDotnet(in.slot(), td.get());
    // Type and text are both read before the object goes back to the host, since that last step
    // releases it.
    report.dotnetType = conversion.runtimeTypeOf(id);
    if (report.dotnetType.empty()) {
        report.dotnetType = ruleTypeOf(o, report.typeCode);
        report.typeFromRuntime = false;
    }
    // Only a type reported by the runtime is passed on. A rule result may read "X if it is an
    // enumeration, else System.Int32", which valueText could not use as a type.
    report.dotnetValue = conversion.textOf(id, report.typeFromRuntime ? report.dotnetType : "");

    // A second slot at its default, so what is printed comes from the conversion back and not from
    // the input.
    HostValue out(td.get(), 0);
    conversion.toHost(id, out.slot(), td.get(), true, "DNConvertToQLType");
    report.outBytes = hexOf(out.slot(), static_cast<std::size_t>(out.size()));
    report.hostValue = describe(report.typeCode, out.slot(), out.size());
    return report;
}

// The .NET type of an array or cluster by the conversion rules: an array takes the requested array type's
// element type, else its first element's type (Object when it has none); a cluster is an object array.
std::string compoundRuleType(const HostType& type, const std::string& as, bool empty) {
    if (type.kind() == HostType::Kind::Cluster) return "System.Object[]";
    std::string element = type.element().dotnetType();
    // A requested array type loses its last bracket group: "System.Int32[][,]" leaves
    // "System.Int32[]". A request that is no array type gives System.Object. The rank added below
    // is the host array's, not the requested one. Being tested first, the request also decides for
    // an empty array.
    if (!as.empty())
        element = as.back() == ']' ? as.substr(0, as.rfind('[')) : "System.Object";
    else if (empty)
        element = "System.Object";
    return element + rankBrackets(type.rank());
}

json parseJson(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& failure) {
        // Rethrown as std::runtime_error, the type used for the other faults in the value, since
        // json::parse_error does not derive from it.
        throw std::runtime_error("the value is not JSON: " + std::string(failure.what()));
    }
}

ConvertReport convertCompound(const Options& o, const HostType& type) {
    const json value = parseJson(o.value);
    Conversion conversion(o);
    ConvertReport report;
    report.typeCode = type.code();

    // The array handle holds the elements; a view is a record over them.
    const DescribedType handleForm = type.describe(o.rule());
    HostValue array(handleForm.td.get(), 0);
    // The array is filled in handle form even with --view, because writeValue refuses views and
    // makeHostView needs a finished array to refer to.
    writeHostData(handleForm, array.slot(), value);
    std::optional<DescribedType> viewForm;
    // Declared after array and viewForm, so it is destroyed before both: the view record points
    // into the array's elements and was made from viewForm's descriptor.
    std::unique_ptr<HostValue> view;
    if (o.view) {
        viewForm = type.describe(o.rule(), true);
        view = std::make_unique<HostValue>(viewForm->td.get(), 0);
        makeHostView(handleForm, array.slot(), *viewForm, view->slot());
    }
    const DescribedType& inType = viewForm ? *viewForm : handleForm;
    uint8_t* inSlot = view ? view->slot() : array.slot();
    report.inBytes = renderHostBytes(inType, inSlot);

    int32_t id = conversion.toDotnet(inSlot, inType.td.get());
    const bool isArray = type.kind() == HostType::Kind::Array;
    // Counted on the handle form, which has the same elements as the view. A cluster arrives as a
    // one-dimensional object array, so its number of parts is the length and its rank counts as 1.
    const int64_t length =
        isArray ? hostArrayCount(handleForm, array.slot()) : static_cast<int64_t>(type.parts().size());
    report.dotnetValue = conversion.elementTextsOf(id, isArray ? type.rank() : 1, length);
    report.dotnetType = conversion.runtimeTypeOf(id);
    if (report.dotnetType.empty()) {
        // Length 0, which also covers a null array, tells compoundRuleType that there is no first
        // element to take a type from.
        report.dotnetType = compoundRuleType(type, o.as, length == 0);
        report.typeFromRuntime = false;
    }

    // Views are never written: the way back is the handle form.
    HostValue out(handleForm.td.get(), 0);
    // Releases the object, so its type and element texts have to be in the report by now.
    conversion.toHost(id, out.slot(), handleForm.td.get(), true, "DNConvertToQLType");
    report.outBytes = renderHostBytes(handleForm, out.slot());
    report.hostValue = readHostData(handleForm, out.slot());
    return report;
}

// Scalar names and type codes keep their text form; everything else is parsed as a compound type.
ConvertReport convert(const Options& o) {
    // A leading digit marks a type code; it cannot begin a compound type, since scalar names and
    // "cluster" all start with a letter. "int32" is found in the table, whereas "int32[]" is not
    // and goes to the parser.
    const bool scalar = scalarHostTypes().count(o.type) ||
                        (!o.type.empty() && std::isdigit(static_cast<unsigned char>(o.type[0])));
    const std::optional<HostType> type = scalar ? std::nullopt : std::optional(HostType::parse(o.type));
    // Only an array at the top level can take view form. A cluster is refused even when it
    // contains arrays, because those stay handles.
    if (o.view && (!type || type->kind() != HostType::Kind::Array))
        throw std::runtime_error("--view needs an array type, not '" + o.type + "'");
    return type && type->isCompound() ? convertCompound(o, *type) : convertScalar(o);
}

std::string printed(const json& value) {
    // Strings are printed bare, without JSON quotes. Host strings may hold bytes that are not
    // UTF-8, on which a strict dump would throw; the replace handler substitutes them.
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

int runConvert(const Options& o) {
    // The whole conversion finishes before anything is printed, so a failure leaves no partial
    // output.
    const ConvertReport report = convert(o);
    const char* typeSource = report.typeFromRuntime ? "runtime" : "conversion rules";
    if (o.json) {
        std::cout << json{{"hostType", o.type},
                          {"typeCode", report.typeCode},
                          {"hostBytesIn", report.inBytes},
                          {"dotnetType", report.dotnetType},
                          {"dotnetTypeSource", typeSource},
                          {"dotnetValue", report.dotnetValue},
                          {"hostBytesOut", report.outBytes},
                          {"hostValueOut", report.hostValue}}
                         .dump(-1, ' ', false, json::error_handler_t::replace)
                  << "\n";
    } else {
        std::cout << "host " << o.type << " (code " << report.typeCode << (o.view ? ", view" : "")
                  << "): " << report.inBytes << "\n"
                  << ".NET " << report.dotnetType
                  << (report.typeFromRuntime ? "" : " (by the conversion rules)") << ": "
                  << printed(report.dotnetValue) << "\n"
                  << "back to host: " << report.outBytes << " (" << printed(report.hostValue) << ")\n";
    }
    return 0;
}

} // namespace

void addConvertCommands(CLI::App& app, Action& chosen) {
    auto options = std::make_shared<Options>();
    auto* convert = app.add_subcommand(
        "convert", "convert a value from host data of a host type into .NET and back, printing both sides");
    std::string names;
    // The table is a std::map, so the help lists the names in text order: int16, int32 and int64
    // come before int8.
    for (const auto& [name, type] : scalarHostTypes())
        names += (names.empty() ? "" : ", ") + name;
    convert
        ->add_option("type", options->type,
                     "host type: " + names +
                         "; cluster(T,...); arrays T[], T[,] or with sizes T[2,3]; or a host type code")
        ->required();
    convert
        ->add_option("value", options->value,
                     "the value: scalars as text (timestamps: 2004-01-01T00:00:00.1234567Z), arrays and "
                     "clusters as JSON lists")
        ->required();
    convert->add_option("--as", options->as,
                        ".NET type to ask for (System.Char, System.Decimal, an enumeration, an array type "
                        "such as System.Object[])");
    convert->add_option("--assembly", options->assembly, "assembly of the --as type (default mscorlib)");
    convert->add_flag("--view", options->view, "hand the array in as an array view");
    convert->add_flag("--packed", options->packed,
                      "lay the host data out packed instead of naturally aligned");
    convert->add_flag("--json", options->json, "print JSON");
    // Parsing only records the action, which runs later. The lambdas share ownership of the
    // options and so keep them alive after this function returns, as do the addresses bound above.
    // chosen is held by reference and must still exist when the command line is parsed.
    convert->callback([&chosen, options] { chosen = [options] { return runConvert(*options); }; });
}

} // namespace qlnet
