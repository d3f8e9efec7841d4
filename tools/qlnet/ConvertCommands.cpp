// qlnet convert: a value from the command line as host data of a named host type, into .NET through
// DNConvertToDNType and back through DNConvertToQLType.
#include "Commands.h"
#include "QlnetHost.h"

#include "qlrt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace qlnet {
namespace {

struct HostType {
    int32_t code;
    const char* dotnet; // the .NET type the conversion makes when nothing steers it
};

const std::map<std::string, HostType>& hostTypes() {
    static const std::map<std::string, HostType> types = {
        {"int8", {QL_TYPE_I8, "System.SByte"}},
        {"int16", {QL_TYPE_I16, "System.Int16"}},
        {"int32", {QL_TYPE_I32, "System.Int32"}},
        {"int64", {QL_TYPE_I64, "System.Int64"}},
        {"uint8", {QL_TYPE_U8, "System.Byte"}},
        {"uint16", {QL_TYPE_U16, "System.UInt16"}},
        {"uint32", {QL_TYPE_U32, "System.UInt32"}},
        {"uint64", {QL_TYPE_U64, "System.UInt64"}},
        {"single", {QL_TYPE_FLOAT32, "System.Single"}},
        {"double", {QL_TYPE_FLOAT64, "System.Double"}},
        {"bool", {QL_TYPE_BOOLEAN, "System.Boolean"}},
        {"string", {QL_TYPE_STRING, "System.String"}},
        {"path", {QL_TYPE_PATH, "System.String"}},
        {"substring", {QL_TYPE_SUBSTRING, "System.String"}},
        {"timestamp", {QL_TYPE_MEASURE, "System.DateTime"}},
    };
    return types;
}

std::u16string toU16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            cp = (cp << 6) | (text[i + k] & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

template <typename T> T parseInteger(const std::string& text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("'" + text + "' is not a value of this integer type");
    return value;
}

double parseDouble(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end) throw std::runtime_error("'" + text + "' is not a number");
    return value;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM]", UTC when no offset is given.
ATime128 parseTimestamp(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &used) < 6)
        throw std::runtime_error("'" + text + "' is not a time of the form 2004-01-01T00:00:00.1234567Z");
    std::string rest = text.substr(static_cast<std::size_t>(used));
    unsigned __int128 fraction = 0;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t n = 1;
        unsigned __int128 digits = 0, scale = 1;
        while (n < rest.size() && std::isdigit(static_cast<unsigned char>(rest[n])) && n <= 19) {
            digits = digits * 10 + static_cast<unsigned>(rest[n] - '0');
            scale *= 10;
            ++n;
        }
        fraction = ((digits << 64) + scale / 2) / scale;
        rest = rest.substr(n);
    }
    int64_t offset = 0;
    if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-'))
        offset = (rest[0] == '-' ? -1 : 1) *
                 (std::stoi(rest.substr(1, 2)) * 3600 + std::stoi(rest.substr(4, 2)) * 60);
    else if (!rest.empty() && rest != "Z")
        throw std::runtime_error("unexpected '" + rest + "' after the time");
    const int64_t unixSeconds =
        daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
        s - offset;
    constexpr int64_t k1904 = -2082844800; // 1904-01-01 in Unix time
    int64_t seconds = unixSeconds - k1904;
    if (fraction >> 64) { // rounded up to a whole second
        ++seconds;
        fraction = 0;
    }
    return ATime128{static_cast<uint64_t>(fraction), seconds};
}

std::string hexOf(const uint8_t* bytes, std::size_t n) {
    std::string out;
    char two[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i ? " %02x" : "%02x", bytes[i]);
        out += two;
    }
    return out;
}

template <typename T> T load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// What the host data in `slot` says, in words.
std::string describe(int32_t code, const uint8_t* slot, int32_t size) {
    char text[64];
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
        std::snprintf(text, sizeof text, "%.9g", load<float>(slot));
        return text;
    case QL_TYPE_FLOAT64:
        std::snprintf(text, sizeof text, "%.17g", load<double>(slot));
        return text;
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
        UHandle chars = PathToCString(path);
        std::string out =
            chars ? "path \"" + std::string(reinterpret_cast<const char*>(*chars)) + "\"" : "path";
        if (chars) DSDisposeHandle(chars);
        return out;
    }
    case QL_TYPE_SUBSTRING:
        return load<void*>(slot) ? "a sub-string record" : "null record (sub-strings are not written)";
    case QL_TYPE_MEASURE: {
        const auto t = load<ATime128>(slot);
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
    bool packed = false;
    bool json = false;
};

// The host data of one value, released with the descriptor's DisposeData.
class HostValue {
  public:
    HostValue(IqlTypeDescriptor* td, int32_t size) : m_td(td), m_bytes(static_cast<std::size_t>(size) + 16) {
        td->lpVtbl->InitData(td, slot());
    }
    ~HostValue() { m_td->lpVtbl->DisposeData(m_td, slot(), slot() + size()); }
    HostValue(const HostValue&) = delete;
    HostValue& operator=(const HostValue&) = delete;
    // Packed data may sit anywhere: the slot is deliberately off an 8-byte boundary then.
    uint8_t* slot() {
        void* aligned = nullptr;
        m_td->lpVtbl->AlignData(m_td, m_bytes.data() + 1, &aligned);
        return static_cast<uint8_t*>(aligned);
    }
    int32_t size() const {
        int32_t n = 0;
        m_td->lpVtbl->GetDataSize(m_td, &n);
        return n;
    }

  private:
    IqlTypeDescriptor* m_td;
    std::vector<uint8_t> m_bytes;
};

struct TdRelease {
    void operator()(IqlTypeDescriptor* td) const { QLRTTypeRelease(td); }
};
using TdOwner = std::unique_ptr<IqlTypeDescriptor, TdRelease>;

TdOwner descriptorFor(const Options& o, int32_t& code) {
    const int32_t rule = o.packed ? QLRT_ALIGN_PACKED : QLRT_ALIGN_NATURAL;
    auto known = hostTypes().find(o.type);
    if (known != hostTypes().end()) {
        code = known->second.code;
        return TdOwner(code == QL_TYPE_MEASURE ? QLRTTypeNewTimestamp(rule) : QLRTTypeNew(code, rule));
    }
    code = parseInteger<int32_t>(o.type);
    return TdOwner(QLRTTypeNewRaw(code, 8, rule));
}

void fill(const Options& o, int32_t code, uint8_t* slot, std::vector<std::unique_ptr<uint8_t[]>>& keep) {
    auto put = [&](auto value) { std::memcpy(slot, &value, sizeof value); };
    switch (code) {
    case QL_TYPE_I8:
        return put(parseInteger<int8_t>(o.value));
    case QL_TYPE_I16:
        return put(parseInteger<int16_t>(o.value));
    case QL_TYPE_I32:
        return put(parseInteger<int32_t>(o.value));
    case QL_TYPE_I64:
        return put(parseInteger<int64_t>(o.value));
    case QL_TYPE_U8:
        return put(parseInteger<uint8_t>(o.value));
    case QL_TYPE_U16:
        return put(parseInteger<uint16_t>(o.value));
    case QL_TYPE_U32:
        return put(parseInteger<uint32_t>(o.value));
    case QL_TYPE_U64:
        return put(parseInteger<uint64_t>(o.value));
    case QL_TYPE_FLOAT32:
        return put(static_cast<float>(parseDouble(o.value)));
    case QL_TYPE_FLOAT64:
        return put(parseDouble(o.value));
    case QL_TYPE_BOOLEAN:
        return put(static_cast<uint8_t>(o.value == "true"    ? 1
                                        : o.value == "false" ? 0
                                                             : parseInteger<uint8_t>(o.value)));
    case QL_TYPE_STRING: {
        UHandle handle = DSNewHandle(static_cast<uint32_t>(o.value.size() + 4));
        if (!handle) throw std::runtime_error("the host is out of memory");
        auto* block = reinterpret_cast<LStr*>(*handle);
        block->cnt = static_cast<int32_t>(o.value.size());
        std::memcpy(block->str, o.value.data(), o.value.size());
        return put(reinterpret_cast<LStrHandle>(handle));
    }
    case QL_TYPE_PATH: {
        PathRef* path = nullptr;
        if (FTextToPath(reinterpret_cast<const uint8_t*>(o.value.data()),
                        static_cast<int32_t>(o.value.size()), &path))
            throw std::runtime_error("the host refuses '" + o.value + "' as a path");
        return put(path);
    }
    case QL_TYPE_SUBSTRING: {
        auto record = std::make_unique<uint8_t[]>(sizeof(QLSubStringRec) + o.value.size());
        auto* rec = reinterpret_cast<QLSubStringRec*>(record.get());
        std::memcpy(record.get() + sizeof(QLSubStringRec), o.value.data(), o.value.size());
        *rec = QLSubStringRec{record.get() + sizeof(QLSubStringRec), static_cast<int32_t>(o.value.size()), 0};
        put(rec);
        keep.push_back(std::move(record));
        return;
    }
    case QL_TYPE_MEASURE:
        return put(parseTimestamp(o.value));
    default:
        return put(parseInteger<int64_t>(o.value));
    }
}

// The run-time type as the library describes it; empty when this build does not describe objects yet.
std::string runtimeTypeOf(const QLAppDomainSetup& table, int32_t id) {
    QLTypeInfo info{};
    if (table.DNGetTypeInfoForObject(id, &info, nullptr) != 0) return {};
    std::string text = toUtf8(info.typeName);
    table.DNFreeQLTypeInfo(&info);
    return text;
}

// The type the conversion makes by its rules: the code's own type, steered only by Char, Decimal and
// enumerations.
std::string ruleTypeOf(const Options& o, int32_t code) {
    auto known = hostTypes().find(o.type);
    const std::string own = known != hostTypes().end() ? known->second.dotnet : "?";
    if (o.as.empty()) return own;
    if ((code == QL_TYPE_U16 && o.as == "System.Char") ||
        (code == QL_TYPE_FLOAT64 && o.as == "System.Decimal"))
        return o.as;
    return o.as + " if it is an enumeration, else " + own;
}

int failed(const char* entry, int32_t code, LStrHandle& error) {
    std::cerr << "qlnet: " << entry << " failed with code " << code;
    const std::string text = QlnetHost::takeText(error);
    if (!text.empty()) std::cerr << ": " << text;
    std::cerr << "\n";
    return 1;
}

int runConvert(const Options& o) {
    QlnetHost host;
    const QLAppDomainSetup& table = host.table();
    int32_t code = 0;
    TdOwner td = descriptorFor(o, code);
    if (!td) throw std::runtime_error("no host descriptor for type '" + o.type + "'");
    std::vector<std::unique_ptr<uint8_t[]>> keep;
    HostValue in(td.get(), 0);
    fill(o, code, in.slot(), keep);
    const std::string inBytes = hexOf(in.slot(), static_cast<std::size_t>(in.size()));

    std::u16string asName = toU16(o.as), asmName = toU16(o.assembly);
    QLAssembly assembly{asmName.data(), nullptr};
    LStrHandle error = nullptr;
    int32_t id = 0;
    if (int32_t rc = table.DNConvertToDNType(in.slot(), td.get(), &assembly,
                                             o.as.empty() ? nullptr : asName.c_str(), &id, &error))
        return failed("DNConvertToDNType", rc, error);

    // The value's text, through a host string (the handle stays).
    std::string dotnetValue = "null";
    if (id != 0) {
        TdOwner stringTd(QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL));
        HostValue text(stringTd.get(), 0);
        if (int32_t rc = table.DNConvertToQLType(&id, text.slot(), stringTd.get(), 0, &error))
            return failed("DNConvertToQLType (to a string)", rc, error);
        auto handle = load<LStrHandle>(text.slot());
        dotnetValue = std::string(reinterpret_cast<const char*>((*handle)->str),
                                  static_cast<std::size_t>((*handle)->cnt));
    }
    std::string dotnetType = id != 0 ? runtimeTypeOf(table, id) : "null";
    const char* typeSource = "runtime";
    if (dotnetType.empty()) {
        dotnetType = ruleTypeOf(o, code);
        typeSource = "conversion rules";
    }

    HostValue out(td.get(), 0);
    if (int32_t rc = table.DNConvertToQLType(&id, out.slot(), td.get(), 1, &error))
        return failed("DNConvertToQLType", rc, error);
    const std::string outBytes = hexOf(out.slot(), static_cast<std::size_t>(out.size()));
    const std::string hostValue = describe(code, out.slot(), out.size());

    if (o.json) {
        std::cout << nlohmann::json{{"hostType", o.type},
                                    {"typeCode", code},
                                    {"hostBytesIn", inBytes},
                                    {"dotnetType", dotnetType},
                                    {"dotnetTypeSource", typeSource},
                                    {"dotnetValue", dotnetValue},
                                    {"hostBytesOut", outBytes},
                                    {"hostValueOut", hostValue}}
                         .dump()
                  << "\n";
    } else {
        std::cout << "host " << o.type << " (code " << code << "): " << inBytes << "\n"
                  << ".NET " << dotnetType
                  << (std::strcmp(typeSource, "runtime") ? " (by the conversion rules)" : "") << ": "
                  << dotnetValue << "\n"
                  << "back to host: " << outBytes << " (" << hostValue << ")\n";
    }
    return 0;
}

} // namespace

void addConvertCommands(CLI::App& app, Action& chosen) {
    auto options = std::make_shared<Options>();
    auto* convert = app.add_subcommand(
        "convert", "convert a value from host data of a host type into .NET and back, printing both sides");
    std::string names;
    for (const auto& [name, type] : hostTypes())
        names += (names.empty() ? "" : ", ") + name;
    convert->add_option("type", options->type, "host type: " + names + ", or a host type code")->required();
    convert
        ->add_option("value", options->value, "the value, as text (timestamps: 2004-01-01T00:00:00.1234567Z)")
        ->required();
    convert->add_option("--as", options->as,
                        ".NET type to ask for (System.Char, System.Decimal, an enumeration)");
    convert->add_option("--assembly", options->assembly, "assembly of the --as type (default mscorlib)");
    convert->add_flag("--packed", options->packed,
                      "lay the host data out packed instead of naturally aligned");
    convert->add_flag("--json", options->json, "print JSON");
    convert->callback([&chosen, options] { chosen = [options] { return runConvert(*options); }; });
}

} // namespace qlnet
