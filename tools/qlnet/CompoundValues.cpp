/*
 * Moves values between JSON and host memory, and prints that memory as hex, by walking a described
 * type together with a slot address. Writing, reading and rendering each dispatch on the kind of
 * type and recurse into the elements, so nested types need no code of their own. The three walks
 * must agree on the layout: cluster elements are found by aligning a cursor and stepping over the
 * data size, array elements by asking the host for the address of an index. Faults surface as
 * std::runtime_error, and writing adds the path to the value that caused them.
 */
#include "CompoundValues.h"

#include "qlrt.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace qlnet {

using nlohmann::json;

namespace {

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw std::runtime_error(where + ": " + what);
}

// Only a negative result counts as a failure; zero and positive results pass.
void check(int32_t result, const char* operation) {
    if (result < 0)
        throw std::runtime_error(std::string("the host descriptor's ") + operation + " failed with " +
                                 std::to_string(result));
}

int32_t dataSize(IqlTypeDescriptor* td) {
    int32_t size = 0;
    check(td->lpVtbl->GetDataSize(td, &size), "GetDataSize");
    return size;
}

const uint8_t* alignedFor(IqlTypeDescriptor* td, const uint8_t* at) {
    void* aligned = nullptr;
    check(td->lpVtbl->AlignData(td, const_cast<uint8_t*>(at), &aligned), "AlignData");
    return static_cast<const uint8_t*>(aligned);
}

UHandle handleIn(const uint8_t* slot) {
    return load<UHandle>(slot);
}

// A negative size counts as 0, and a single 0 makes the whole product 0, so forEachIndex then
// visits nothing. The product is taken in 64 bits because two int32_t sizes can already exceed 32.
int64_t elementCount(const std::vector<int32_t>& dims) {
    int64_t count = 1;
    for (int32_t size : dims)
        count *= size < 0 ? 0 : size;
    return count;
}

// Calls visit with every index of dims in row-major order (the last dimension fastest).
void forEachIndex(const std::vector<int32_t>& dims,
                  const std::function<void(const std::vector<int32_t>&)>& visit) {
    const int64_t count = elementCount(dims);
    std::vector<int32_t> index(dims.size(), 0);
    for (int64_t n = 0; n < count; ++n) {
        visit(index);
        // Counts like an odometer. With dims {2,3}, index [0][2] wraps its last place to 0 and
        // carries into the first, giving [1][0]. After the final index every place wraps to 0, so
        // it is count, not the index, that ends the loop.
        for (std::size_t d = dims.size(); d-- > 0;) {
            if (++index[d] < dims[d]) break;
            index[d] = 0;
        }
    }
}

std::string indexText(const std::vector<int32_t>& index) {
    std::string out;
    for (int32_t i : index)
        out += "[" + std::to_string(i) + "]";
    return out;
}

// ---- Writing ----------------------------------------------------------------------------------------------

void writeScalar(int32_t code, uint8_t* slot, const json& value, const std::string& where) {
    std::string text;
    // Every scalar is brought to text first, so that one inside an array or cluster is parsed by
    // the same fillHostValue as a scalar given directly on the command line.
    switch (code) {
    case QL_TYPE_STRING:
    case QL_TYPE_PATH:
    case QL_TYPE_MEASURE:
        if (!value.is_string()) fail(where, "a JSON string is expected, not " + value.dump());
        text = value.get<std::string>();
        break;
    case QL_TYPE_BOOLEAN:
        if (value.is_boolean()) {
            text = value.get<bool>() ? "true" : "false";
            break;
        }
        // A number is accepted for a Boolean as well and is passed on as its digits, which allows
        // byte values other than 0 and 1.
        [[fallthrough]];
    default:
        if (!value.is_number()) fail(where, "a JSON number is expected, not " + value.dump());
        text = value.dump();
    }
    std::vector<std::unique_ptr<uint8_t[]>> unused; // only sub-strings use it, and they are not elements
    try {
        fillHostValue(code, text, slot, unused);
    } catch (const std::runtime_error& failure) {
        // fillHostValue does not know where in the JSON the value stands, so the place is put in
        // front of its message.
        fail(where, failure.what());
    }
}

// The leaves of a rank-dimensional nested list in row-major order, checking that it is rectangular; dims
// gets the sizes it shows (-1 where an empty list leaves a dimension unseen).
void collectLeaves(const json& value, std::size_t level, std::vector<int32_t>& dims, const std::string& where,
                   std::vector<std::pair<const json*, std::string>>& leaves) {
    if (!value.is_array())
        fail(where, "a rank-" + std::to_string(dims.size()) + " array is written as " +
                        std::to_string(dims.size()) + " levels of lists, not " + value.dump());
    const auto size = static_cast<int32_t>(value.size());
    // The first list met at a level sets that dimension and every later one must match it. For
    // [[1,2],[3,4,5]] dimension 1 becomes 2, and the second list then fails at value[1] with 3
    // elements. A plain [] for rank 2 gives {0,-1}, since no inner list was seen.
    if (dims[level] < 0)
        dims[level] = size;
    else if (dims[level] != size)
        fail(where, "a list of " + std::to_string(size) + " where dimension " + std::to_string(level) +
                        " has " + std::to_string(dims[level]) + " elements");
    // Leaves are appended with the last dimension fastest, the order forEachIndex uses; writeArray
    // pairs the two by position alone. They hold pointers into value, which therefore has to
    // outlive them.
    for (int32_t i = 0; i < size; ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (level + 1 == dims.size())
            leaves.emplace_back(&value[static_cast<std::size_t>(i)], at);
        else
            collectLeaves(value[static_cast<std::size_t>(i)], level + 1, dims, at, leaves);
    }
}

void writeValue(const DescribedType& type, uint8_t* slot, const json& value, const std::string& where);

void writeArray(const DescribedType& array, uint8_t* slot, const json& value, const std::string& where) {
    const HostType& arrayType = *array.type;
    std::vector<int32_t> dims(static_cast<std::size_t>(arrayType.rank()), -1);
    std::vector<std::pair<const json*, std::string>> leaves;
    collectLeaves(value, 0, dims, where, leaves);
    // Settles the sizes before anything is allocated. A dimension left unseen takes the type's
    // fixed size, or 0 if there is none, so [] written to "double[0,3]" gives {0,3} and to
    // "double[,]" gives {0,0}. A dimension that was seen must equal the fixed size, so [] written
    // to "double[2,3]" is refused.
    for (std::size_t d = 0; d < dims.size(); ++d) {
        if (arrayType.sizes().empty()) {
            if (dims[d] < 0) dims[d] = 0;
        } else if (dims[d] < 0) {
            dims[d] = arrayType.sizes()[d];
        } else if (dims[d] != arrayType.sizes()[d]) {
            fail(where, "dimension " + std::to_string(d) + " is " + std::to_string(dims[d]) +
                            " long; the type says " + std::to_string(arrayType.sizes()[d]));
        }
    }
    UHandle handle = nullptr;
    if (int32_t rc = QLRTArrayNew(array.td.get(), dims.data(), &handle))
        fail(where, "the host made no array of that size (error " + std::to_string(rc) + ")");
    // The copy replaces the slot's content without releasing it, so the slot must still hold its
    // null default. memcpy also works when the slot is not aligned for a pointer, which a packed
    // layout allows.
    std::memcpy(slot, &handle, sizeof handle); // from here the slot owns it, whatever fails next
    std::size_t next = 0;
    forEachIndex(dims, [&](const std::vector<int32_t>& index) {
        auto* at = static_cast<uint8_t*>(QLRTArrayElement(handle, array.td.get(), index.data()));
        if (!at) fail(where + indexText(index), "the host gives no address for this element");
        // One leaf per visit: the list was checked to be rectangular, so there are exactly as many
        // leaves as indexes.
        const auto& [leaf, leafWhere] = leaves[next++];
        writeValue(array.parts.front(), at, *leaf, leafWhere);
    });
}

void writeCluster(const DescribedType& cluster, uint8_t* slot, const json& value, const std::string& where) {
    const std::size_t count = cluster.parts.size();
    if (!value.is_array() || value.size() != count)
        fail(where, "a cluster of " + std::to_string(count) + " elements is written as a list of " +
                        std::to_string(count) + " values, not " + value.dump());
    const uint8_t* at = slot;
    // Each element is aligned from where the one before it ended. After an int8 at offset 0 the
    // cursor stands at 1, and an int32 aligned to 4 bytes then goes to offset 4. readCluster and
    // renderCluster repeat these steps, so a change here has to be made in all three.
    for (std::size_t i = 0; i < count; ++i) {
        IqlTypeDescriptor* td = cluster.parts[i].td.get();
        at = alignedFor(td, at);
        writeValue(cluster.parts[i], const_cast<uint8_t*>(at), value[i],
                   where + "[" + std::to_string(i) + "]");
        at += dataSize(td);
    }
}

void writeValue(const DescribedType& type, uint8_t* slot, const json& value, const std::string& where) {
    // Applies at every depth: a null inside a list or cluster skips just that element and keeps
    // its default, while the caller still moves on to the next one. A null for an array also skips
    // the check of its fixed sizes.
    if (value.is_null()) return;
    switch (type.type->kind()) {
    case HostType::Kind::Scalar:
        return writeScalar(type.type->code(), slot, value, where);
    case HostType::Kind::Array:
        if (type.view) fail(where, "array views are made over an array handle, not written");
        return writeArray(type, slot, value, where);
    case HostType::Kind::Cluster:
        return writeCluster(type, slot, value, where);
    }
}

// ---- Reading ----------------------------------------------------------------------------------------------

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. With years that start in March the leap day comes last, so the
    // month lengths follow one formula. For day 0 of 1970 this gives 719468, then era 4,
    // day-of-era 135080, year-of-era 369 and day-of-year 306, which comes out as 1970-01-01.
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative days too, which keeps
    // the day-of-era within 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one to reach the
    // civil year.
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

// As parseTimestamp takes it, in UTC, to 100 ns.
std::string formatTimestamp(const ATime128& time) {
    constexpr int64_t k1904 = -2082844800; // 1904-01-01 in Unix time
    constexpr unsigned __int128 kTicks = 10000000;
    // The fraction counts units of 2^-64 s. Scaling it to 100 ns ticks needs 128 bits, and adding
    // 2^63 before the shift rounds to the nearest tick: a fraction of 2^63 gives 5000000, printed
    // as ".5".
    auto ticks =
        static_cast<uint64_t>((time.fraction * kTicks + (static_cast<unsigned __int128>(1) << 63)) >> 64);
    int64_t unixSeconds = time.seconds + k1904;
    // A fraction just below one second rounds up to 10000000 ticks, which has no seven-digit form,
    // so it is carried into the seconds.
    if (ticks == kTicks) {
        ++unixSeconds;
        ticks = 0;
    }
    int64_t days = unixSeconds / 86400, rest = unixSeconds % 86400;
    // Division truncates toward zero, so times before 1970 leave a negative rest. Second -1 gives
    // day 0 and rest -1, corrected to day -1 and 86399, which is 1969-12-31T23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, y, m, d);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                  static_cast<long long>(rest % 60));
    std::string out = text;
    if (ticks) {
        std::snprintf(text, sizeof text, ".%07llu", static_cast<unsigned long long>(ticks));
        std::string fraction = text;
        // Drops trailing zeros: 1234500 ticks become ".12345". A nonzero digit is certain here
        // because ticks is not 0, so the point never stands alone.
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += fraction;
    }
    return out + "Z";
}

json readScalar(int32_t code, const uint8_t* slot) {
    switch (code) {
    case QL_TYPE_I8:
        return load<int8_t>(slot);
    case QL_TYPE_I16:
        return load<int16_t>(slot);
    case QL_TYPE_I32:
        return load<int32_t>(slot);
    case QL_TYPE_I64:
        return load<int64_t>(slot);
    case QL_TYPE_U8:
        return load<uint8_t>(slot);
    case QL_TYPE_U16:
        return load<uint16_t>(slot);
    case QL_TYPE_U32:
        return load<uint32_t>(slot);
    case QL_TYPE_U64:
        return load<uint64_t>(slot);
    case QL_TYPE_FLOAT32:
        return widenedAsWritten(load<float>(slot));
    case QL_TYPE_FLOAT64:
        return load<double>(slot);
    case QL_TYPE_BOOLEAN: {
        const auto byte = load<uint8_t>(slot);
        // Only 0 and 1 read as false and true. Another byte is returned as its number, which keeps
        // it visible and lets writeScalar take it back.
        return byte <= 1 ? json(byte == 1) : json(byte);
    }
    case QL_TYPE_STRING: {
        auto handle = load<LStrHandle>(slot);
        if (!handle) return nullptr;
        // The length comes from cnt and not from a terminator, so zero bytes inside the string are
        // kept.
        return std::string(reinterpret_cast<const char*>((*handle)->str),
                           static_cast<std::size_t>((*handle)->cnt));
    }
    case QL_TYPE_PATH: {
        auto text = pathText(load<PathRef*>(slot));
        if (!text) return nullptr;
        return *text;
    }
    case QL_TYPE_MEASURE:
        return formatTimestamp(load<ATime128>(slot));
    default:
        return nullptr;
    }
}

// An array's dimension sizes and the address of each element, from its handle or view record; false for a
// null handle or record.
struct ArrayAccess {
    std::vector<int32_t> dims;
    std::function<const uint8_t*(const std::vector<int32_t>&)> element;
};

// Gives callers one way to reach elements, whether the slot holds a handle or a view record. The
// element function captures the bare handle or record and the descriptor without owning them, so
// access may be used only while the slot's data and the described type exist. Pass in a fresh
// ArrayAccess, because the view branch appends to dims.
bool accessArray(const DescribedType& array, const uint8_t* slot, ArrayAccess& access) {
    const auto rank = static_cast<std::size_t>(array.type->rank());
    IqlTypeDescriptor* td = array.td.get();
    if (array.view) {
        auto* record = load<const NDimensionalSubArray*>(slot);
        if (!record) return false;
        for (std::size_t d = 0; d < rank; ++d)
            access.dims.push_back(record->dims[d].size);
        access.element = [record, td](const std::vector<int32_t>& index) {
            return static_cast<const uint8_t*>(QLRTViewElement(record, td, index.data()));
        };
        return true;
    }
    UHandle handle = handleIn(slot);
    if (!handle) return false;
    access.dims.assign(rank, 0);
    if (int32_t rc = QLRTArrayGetDims(handle, td, access.dims.data()))
        throw std::runtime_error("the host cannot read the array's sizes (error " + std::to_string(rc) + ")");
    access.element = [handle, td](const std::vector<int32_t>& index) {
        auto* at = static_cast<const uint8_t*>(QLRTArrayElement(handle, td, index.data()));
        if (!at) throw std::runtime_error("the host gives no address for element " + indexText(index));
        return at;
    };
    return true;
}

json readLevel(const DescribedType& element, const ArrayAccess& access, std::vector<int32_t>& index,
               std::size_t level) {
    json list = json::array();
    // One list per dimension, with index shared by all levels as the running position; the deepest
    // level has set every place by the time it fetches an element. Sizes {2,0} read as [[],[]],
    // but {0,3} reads as [], where the 3 no longer shows.
    for (int32_t i = 0; i < access.dims[level]; ++i) {
        index[level] = i;
        list.push_back(level + 1 == index.size() ? readHostData(element, access.element(index))
                                                 : readLevel(element, access, index, level + 1));
    }
    return list;
}

json readArray(const DescribedType& array, const uint8_t* slot) {
    ArrayAccess access;
    // A null handle reads as JSON null while an allocated array without elements reads as [], so
    // the two stay distinct.
    if (!accessArray(array, slot, access)) return nullptr;
    std::vector<int32_t> index(access.dims.size(), 0);
    return readLevel(array.parts.front(), access, index, 0);
}

json readCluster(const DescribedType& cluster, const uint8_t* slot) {
    json out = json::array();
    const uint8_t* at = slot;
    for (const DescribedType& part : cluster.parts) {
        at = alignedFor(part.td.get(), at);
        out.push_back(readHostData(part, at));
        at += dataSize(part.td.get());
    }
    return out;
}

// ---- Rendering --------------------------------------------------------------------------------------------

void append(std::string& out, const std::string& piece) {
    // Skipping empty pieces lets callers pass zero-length padding without leaving double spaces.
    // No space follows "<", so a block's first byte stands right after its bracket.
    if (piece.empty()) return;
    if (!out.empty() && out.back() != '<') out += ' ';
    out += piece;
}

std::string blockOf(UHandle handle) {
    uint32_t size = 0;
    if (QLRTGetHandleSize(handle, &size) != 0) return "<unknown handle>";
    return "<" + hexOf(*handle, size) + ">";
}

std::string renderArray(const DescribedType& array, const uint8_t* slot) {
    ArrayAccess access;
    if (!accessArray(array, slot, access)) return "null";
    const DescribedType& element = array.parts.front();
    const int32_t elementSize = dataSize(element.td.get());
    std::string out;
    if (array.view) {
        out = "<view sizes";
        auto* record = load<const NDimensionalSubArray*>(slot);
        for (int32_t size : access.dims)
            out += " " + std::to_string(size);
        out += ", distances";
        for (std::size_t d = 0; d < access.dims.size(); ++d)
            out += " " + std::to_string(record->dims[d].distance);
        out += ":";
        // A view's elements are fetched through the record, so they are printed one after another,
        // without any bytes that lie between them.
        forEachIndex(access.dims, [&](const std::vector<int32_t>& index) {
            append(out, renderHostBytes(element, access.element(index)));
        });
        return out + ">";
    }
    // The whole block, padding included, each element in its place.
    UHandle handle = handleIn(slot);
    uint32_t blockSize = 0;
    QLRTGetHandleSize(handle, &blockSize);
    const uint8_t* block = *handle;
    // The block begins with one 4-byte size per dimension. From here on cursor marks the end of
    // what is already printed, and a gap before the next element is printed as padding: with one
    // dimension and the first element at offset 8, bytes 4 to 7 show up. This relies on row-major
    // order visiting rising addresses.
    const uint8_t* cursor = block + 4 * access.dims.size();
    out = "<" + hexOf(block, static_cast<std::size_t>(cursor - block));
    forEachIndex(access.dims, [&](const std::vector<int32_t>& index) {
        const uint8_t* at = access.element(index);
        append(out, hexOf(cursor, static_cast<std::size_t>(at - cursor)));
        append(out, renderHostBytes(element, at));
        // Steps by the element's size in the block, whatever the length of its rendering, since a
        // handle inside the element is printed as its whole target.
        cursor = at + elementSize;
    });
    append(out, hexOf(cursor, static_cast<std::size_t>(block + blockSize - cursor)));
    return out + ">";
}

std::string renderCluster(const DescribedType& cluster, const uint8_t* slot) {
    std::string out;
    const uint8_t* cursor = slot;
    for (const DescribedType& part : cluster.parts) {
        const uint8_t* at = alignedFor(part.td.get(), cursor);
        append(out, hexOf(cursor, static_cast<std::size_t>(at - cursor)));
        append(out, renderHostBytes(part, at));
        cursor = at + dataSize(part.td.get());
    }
    // Prints the padding after the last element. An int32 followed by an int8 in a cluster of 8
    // bytes leaves 3 such bytes.
    append(out, hexOf(cursor, static_cast<std::size_t>(slot + dataSize(cluster.td.get()) - cursor)));
    return out;
}

} // namespace

std::string hexOf(const uint8_t* bytes, std::size_t n) {
    std::string out;
    // Holds the longest piece, a space and two digits, plus the terminator.
    char two[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, i ? " %02x" : "%02x", bytes[i]);
        out += two;
    }
    return out;
}

void writeHostData(const DescribedType& type, uint8_t* slot, const json& value) {
    writeValue(type, slot, value, "value");
}

void makeHostView(const DescribedType& array, const uint8_t* arraySlot, const DescribedType& view,
                  uint8_t* viewSlot) {
    UHandle handle = handleIn(arraySlot);
    // Returning before the slot is touched leaves the view null, so a null array is handed over as
    // a null view.
    if (!handle) return;
    const auto rank = static_cast<std::size_t>(array.type->rank());
    std::vector<int32_t> dims(rank, 0), distances(rank, 0);
    if (int32_t rc = QLRTArrayGetDims(handle, array.td.get(), dims.data()))
        throw std::runtime_error("the host cannot read the array's sizes (error " + std::to_string(rc) + ")");
    int32_t distance = dataSize(array.parts.front().td.get());
    // Distances are in bytes and are built from the last dimension outward. For 2 x 3 doubles of 8
    // bytes the last is 8 and the first 3 * 8 = 24.
    for (std::size_t d = rank; d-- > 0;) {
        distances[d] = distance;
        distance *= dims[d];
    }
    void* data = nullptr;
    // An empty array has no first element to take the address of, so its view gets a null data
    // pointer along with its sizes.
    if (elementCount(dims) > 0) {
        const std::vector<int32_t> first(rank, 0);
        data = QLRTArrayElement(handle, array.td.get(), first.data());
    }
    NDimensionalSubArray* record = QLRTViewNew(view.td.get(), data, dims.data(), distances.data());
    if (!record) throw std::runtime_error("the host made no array view");
    // The view refers to the elements of the array in arraySlot, so that array has to outlive the
    // view.
    std::memcpy(viewSlot, &record, sizeof record);
}

int64_t hostArrayCount(const DescribedType& array, const uint8_t* slot) {
    ArrayAccess access;
    return accessArray(array, slot, access) ? elementCount(access.dims) : 0;
}

json readHostData(const DescribedType& type, const uint8_t* slot) {
    switch (type.type->kind()) {
    case HostType::Kind::Scalar:
        return readScalar(type.type->code(), slot);
    case HostType::Kind::Array:
        return readArray(type, slot);
    case HostType::Kind::Cluster:
        return readCluster(type, slot);
    }
    return nullptr;
}

std::string renderHostBytes(const DescribedType& type, const uint8_t* slot) {
    switch (type.type->kind()) {
    case HostType::Kind::Array:
        return renderArray(type, slot);
    case HostType::Kind::Cluster:
        return renderCluster(type, slot);
    case HostType::Kind::Scalar:
        break;
    }
    // Scalars are told apart by code, because strings and paths hold a pointer whose own value
    // says nothing useful and changes from run to run. What they point to is shown instead.
    switch (type.type->code()) {
    case QL_TYPE_STRING: {
        UHandle handle = handleIn(slot);
        return handle ? blockOf(handle) : "null";
    }
    case QL_TYPE_PATH: {
        const json text = readScalar(QL_TYPE_PATH, slot);
        // A path is shown by its text and not by bytes; "null" stands for every path that yields
        // no text. dump() adds the quotes and escapes.
        return text.is_null() ? "null" : "<path " + text.dump() + ">";
    }
    default:
        return hexOf(slot, static_cast<std::size_t>(dataSize(type.td.get())));
    }
}

} // namespace qlnet
