#include "HostTypeTable.h"

#include <array>
#include <cstddef>

namespace ql {
namespace {

using enum SlotKind;
using enum HostWrite;
using enum HostRelease;

// clang-format off
constexpr HostType kRows[] = {
//   code                slot     width  .NET   host        release        block copy
    {QL_TYPE_I8,         Value,   1,     true,  Written,    Nothing,       true},
    {QL_TYPE_I16,        Value,   2,     true,  Written,    Nothing,       true},
    {QL_TYPE_I32,        Value,   4,     true,  Written,    Nothing,       true},
    {QL_TYPE_I64,        Value,   8,     true,  Written,    Nothing,       true},
    {QL_TYPE_U8,         Value,   1,     true,  Written,    Nothing,       true},
    {QL_TYPE_U16,        Value,   2,     true,  Written,    Nothing,       true},
    {QL_TYPE_U32,        Value,   4,     true,  Written,    Nothing,       true},
    {QL_TYPE_U64,        Value,   8,     true,  Written,    Nothing,       true},
    {QL_TYPE_FLOAT32,    Value,   4,     true,  Written,    Nothing,       true},
    {QL_TYPE_FLOAT64,    Value,   8,     true,  Written,    Nothing,       true},
    // A host Boolean is a byte that is true only when 1; a .NET Boolean is no block-copied type.
    {QL_TYPE_BOOLEAN,    Value,   1,     true,  Written,    Nothing,       false},
    {QL_TYPE_STRING,     Handle,  0,     true,  Written,    DisposeRange,  false},
    {QL_TYPE_PATH,       Pointer, 0,     true,  Written,    DisposeRange,  false},
    // Sub-strings are read, never written.
    {QL_TYPE_SUBSTRING,  Pointer, 0,     true,  NotWritten, DisposeRange,  false},
    {QL_TYPE_ARRAY,      Handle,  0,     true,  Written,    Array,         false},
    {QL_TYPE_ARRAY_RO,   Handle,  0,     true,  NotWritten, Array,         false},
    {QL_TYPE_CLUSTER,    Inline,  0,     true,  Written,    DisposeRange,  false},
    // Variants are made by the host for a .NET value; nothing reads one back.
    {QL_TYPE_VARIANT,    Pointer, 0,     false, Written,    Variant,       false},
    {QL_TYPE_MEASURE,    Inline,  0,     true,  Written,    ByMeasureKind, false},
    {QL_TYPE_REFNUM,     Value,   4,     true,  Written,    Cookie,        false},
    {QL_TYPE_RECOGNISED, Unread,  0,     false, NotWritten, Nothing,       false},
};
// clang-format on

constexpr HostType kUnknown{0, Unread, 0, false, Refused, Nothing, false};

constexpr std::int32_t kLargestCode = [] {
    std::int32_t largest = 0;
    for (const HostType& row : kRows)
        largest = row.code > largest ? row.code : largest;
    return largest;
}();

// Row index by code, for a lookup in constant time: the dispatchers look a code up for every value.
constexpr std::uint8_t kNoRow = 0xFF;
static_assert(std::size(kRows) < kNoRow);
constexpr auto kIndex = [] {
    std::array<std::uint8_t, kLargestCode + 1> index{};
    index.fill(kNoRow);
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        // A code with two rows, or the code of unknown ones, stops the build here.
        if (kRows[i].code <= 0 || index[kRows[i].code] != kNoRow) throw "host type rows must be one a code";
        index[kRows[i].code] = static_cast<std::uint8_t>(i);
    }
    return index;
}();

// Only plain numbers are block-copied: values of a width that own nothing.
constexpr bool blockCopiesArePlainNumbers() {
    for (const HostType& row : kRows)
        if (row.blockCopied && (row.slot != Value || row.valueWidth <= 0 || row.release != Nothing))
            return false;
    return true;
}
static_assert(blockCopiesArePlainNumbers());

} // namespace

const HostType& HostTypeTable::of(std::int32_t code) {
    if (code <= 0 || code > kLargestCode) return kUnknown;
    const std::uint8_t row = kIndex[static_cast<std::size_t>(code)];
    return row == kNoRow ? kUnknown : kRows[row];
}

} // namespace ql
