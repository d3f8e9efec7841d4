/*
 * Turns command-line text into host values, and paths and floating-point numbers back into text. A
 * HostValue supplies initialised storage and disposes of what ends up in it; fillHostValue picks a
 * parser by type code and copies its result into a slot. Text that does not parse throws
 * std::runtime_error before the slot is written.
 */
#include "HostValues.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qlnet {

namespace {

// The slot must hold the descriptor's whole value, whatever size the caller names.
int32_t descriptorSize(IqlTypeDescriptor* td) {
    int32_t n = 0;
    td->lpVtbl->GetDataSize(td, &n);
    return n;
}

} // namespace

// The 16 spare bytes cover the one-byte shift in slot() and up to 15 bytes of alignment padding.
// The descriptor is kept as a plain pointer and used again by the destructor, so it must outlive
// this object.
HostValue::HostValue(IqlTypeDescriptor* td, int32_t size)
    : m_td(td), m_bytes(static_cast<std::size_t>(std::max(size, descriptorSize(td))) + 16) {
    td->lpVtbl->InitData(td, slot());
}

HostValue::~HostValue() {
    m_td->lpVtbl->DisposeData(m_td, slot(), slot() + size());
}

uint8_t* HostValue::slot() {
    void* aligned = nullptr;
    m_td->lpVtbl->AlignData(m_td, m_bytes.data() + 1, &aligned);
    return static_cast<uint8_t*>(aligned);
}

int32_t HostValue::size() const {
    int32_t n = 0;
    m_td->lpVtbl->GetDataSize(m_td, &n);
    return n;
}

double parseDouble(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "12x" leaves *end at 'x'. Empty text
    // needs its own test, since *end is then already the terminator.
    if (text.empty() || *end) throw std::runtime_error("'" + text + "' is not a number");
    return value;
}

namespace {

// The value must reach std::to_chars in its own type: a single 0.1 prints as "0.1", but widened to
// double first it would print as 0.10000000149011612.
template <typename Float> std::string shortestFloatText(Float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc()) return "?";
    return std::string(text, end);
}

} // namespace

std::string shortestText(double value) {
    return shortestFloatText(value);
}

std::string shortestText(float value) {
    return shortestFloatText(value);
}

double widenedAsWritten(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    return parseDouble(shortestText(value));
}

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so January and February belong to the year before and a leap day
    // comes last. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 *
    // 146097 + 135080 - 719468 gives 0.
    y -= m <= 2;
    // Division truncates toward zero; taking 399 off a negative year first makes it round down,
    // which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

} // namespace

ATime128 parseTimestamp(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &used) < 6)
        throw std::runtime_error("'" + text + "' is not a time of the form 2004-01-01T00:00:00.1234567Z");
    std::string rest = text.substr(static_cast<std::size_t>(used));
    unsigned __int128 fraction = 0;
    if (!rest.empty() && rest[0] == '.') {
        std::size_t n = 1;
        unsigned __int128 digits = 0, scale = 1;
        // At most nineteen digits keep `digits` below 2^64, so the shift by 64 fits in 128 bits. A
        // twentieth digit stays in `rest` and is refused as unexpected text.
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
    // A local time ahead of UTC has its offset taken off: 05:30:00+05:30 has offset 19800 and ends
    // at 00:00:00 UTC.
    const int64_t unixSeconds =
        daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 +
        s - offset;
    constexpr int64_t k1904 = -2082844800; // 1904-01-01 in Unix time
    int64_t seconds = unixSeconds - k1904;
    if (fraction >> 64) { // rounded up to a whole second
        ++seconds;
        fraction = 0;
    }
    // The fraction counts forward before 1904 too: half a second before the epoch is seconds -1
    // with fraction 2^63.
    return ATime128{static_cast<uint64_t>(fraction), seconds};
}

void fillHostValue(int32_t code, const std::string& text, uint8_t* slot,
                   std::vector<std::unique_ptr<uint8_t[]>>& keep) {
    auto put = [&](auto value) { std::memcpy(slot, &value, sizeof value); };
    switch (code) {
    case QL_TYPE_I8:
        return put(parseInteger<int8_t>(text));
    case QL_TYPE_I16:
        return put(parseInteger<int16_t>(text));
    case QL_TYPE_I32:
        return put(parseInteger<int32_t>(text));
    case QL_TYPE_I64:
        return put(parseInteger<int64_t>(text));
    case QL_TYPE_U8:
        return put(parseInteger<uint8_t>(text));
    case QL_TYPE_U16:
        return put(parseInteger<uint16_t>(text));
    case QL_TYPE_U32:
        return put(parseInteger<uint32_t>(text));
    case QL_TYPE_U64:
        return put(parseInteger<uint64_t>(text));
    case QL_TYPE_FLOAT32:
        return put(static_cast<float>(parseDouble(text)));
    case QL_TYPE_FLOAT64:
        return put(parseDouble(text));
    case QL_TYPE_BOOLEAN:
        return put(static_cast<uint8_t>(text == "true"    ? 1
                                        : text == "false" ? 0
                                                          : parseInteger<uint8_t>(text)));
    // The block holds a four-byte count and the bytes without a terminator: "abc" takes 7 bytes
    // with cnt 3. The handle goes to the slot and not to `keep`, so whoever disposes of the slot's
    // data frees it.
    case QL_TYPE_STRING: {
        UHandle handle = DSNewHandle(static_cast<uint32_t>(text.size() + 4));
        if (!handle) throw std::runtime_error("the host is out of memory");
        auto* block = reinterpret_cast<LStr*>(*handle);
        block->cnt = static_cast<int32_t>(text.size());
        std::memcpy(block->str, text.data(), text.size());
        return put(reinterpret_cast<LStrHandle>(handle));
    }
    case QL_TYPE_PATH: {
        PathRef* path = nullptr;
        if (FTextToPath(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                        &path))
            throw std::runtime_error("the host refuses '" + text + "' as a path");
        return put(path);
    }
    case QL_TYPE_SUBSTRING: {
        // Record and text share one block, the text right behind the record. Moving the unique_ptr
        // into `keep` leaves the block where it is, so the pointer already in the slot stays
        // valid.
        auto record = std::make_unique<uint8_t[]>(sizeof(QLSubStringRec) + text.size());
        auto* rec = reinterpret_cast<QLSubStringRec*>(record.get());
        std::memcpy(record.get() + sizeof(QLSubStringRec), text.data(), text.size());
        *rec = QLSubStringRec{record.get() + sizeof(QLSubStringRec), static_cast<int32_t>(text.size()), 0};
        put(rec);
        keep.push_back(std::move(record));
        return;
    }
    case QL_TYPE_MEASURE:
        return put(parseTimestamp(text));
    default:
        return put(parseInteger<int64_t>(text));
    }
}

std::optional<std::string> pathText(PathRef* path) {
    if (!path) return std::nullopt;
    UHandle chars = PathToCString(path);
    if (!chars) return std::nullopt;
    // Copied up to the terminator before the handle is disposed of.
    std::string text(reinterpret_cast<const char*>(*chars));
    DSDisposeHandle(chars);
    return text;
}

} // namespace qlnet
