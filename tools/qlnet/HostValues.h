#pragma once
// Host data made from command-line text: the reference host's descriptors, a slot that releases what it
// holds, and the parsing of numbers, times and strings into a slot.
#include "quorlan110.h"

#include "qlrt.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qlnet {

struct TdRelease {
    void operator()(IqlTypeDescriptor* td) const { QLRTTypeRelease(td); }
};
using TdOwner = std::unique_ptr<IqlTypeDescriptor, TdRelease>;

// The host data of one value, released with the descriptor's DisposeData.
class HostValue {
  public:
    HostValue(IqlTypeDescriptor* td, int32_t size);
    ~HostValue();
    HostValue(const HostValue&) = delete;
    HostValue& operator=(const HostValue&) = delete;
    // Packed data may sit anywhere: the slot is deliberately off an 8-byte boundary then.
    uint8_t* slot();
    int32_t size() const;

  private:
    IqlTypeDescriptor* m_td;
    std::vector<uint8_t> m_bytes;
};

template <typename T> T parseInteger(const std::string& text) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::runtime_error("'" + text + "' is not a value of this integer type");
    return value;
}

double parseDouble(const std::string& text);

// The shortest text that reads back to the same value (std::to_chars), with .NET's words for the values
// that are not numbers: "NaN", "Infinity", "-Infinity".
std::string shortestText(double value);
std::string shortestText(float value);

// A single as the double its shortest text reads as (0.1f as 0.1, not 0.100000001490116), so that a
// double printer shows what the single means.
double widenedAsWritten(float value);

// "YYYY-MM-DDTHH:MM:SS[.fraction][Z|+HH:MM|-HH:MM]", UTC when no offset is given.
ATime128 parseTimestamp(const std::string& text);

// Writes `text` as a value of host type `code` into `slot`. Sub-string records point into blocks that
// `keep` owns, so it must outlive the slot's use. Unknown codes take the text as a 64-bit integer.
void fillHostValue(int32_t code, const std::string& text, uint8_t* slot,
                   std::vector<std::unique_ptr<uint8_t[]>>& keep);

// The text of a live path of the host; nullopt for a null path or one the host does not know.
std::optional<std::string> pathText(PathRef* path);

template <typename T> T load(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace qlnet
