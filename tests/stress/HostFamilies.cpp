#include "HostFamilies.h"

#include "qlrt_types.h"

#include <cstring>

namespace qltest::stress {
namespace {

// The first failure of a round trip, or "" when every step held.
#define QL_STEP(call)                                                                                        \
    do {                                                                                                     \
        const Reply reply_ = (call);                                                                         \
        if (reply_.code != 0) return "refused: " + std::string(#call) + ": " + describe(reply_);             \
    } while (0)

// Formats a mismatch. The "wrong:" prefix keeps a changed value apart from a call that returned an
// error code.
std::string differs(const std::string& what, const std::string& sent, const std::string& back) {
    return "wrong: " + what + ": sent " + sent + ", came back " + back;
}

// A text that needs every UTF-8 length and changes with the seed.
std::string textFor(std::uint32_t seed) {
    // The escapes are one sequence each of two, three and four bytes, and the ASCII around them
    // covers the one-byte case. The fixed part is 16 bytes long, so seed 7 gives a text of 17
    // bytes.
    return "storm \xC3\xA9\xE2\x9C\x93\xF0\x9F\x8C\x80 " + std::to_string(seed);
}

// Pairs a type code with its width in bytes, which decides how many low bits scalarBits keeps for
// an integer.
struct Scalar {
    std::int32_t code;
    std::uint32_t size;
};
constexpr Scalar kScalars[] = {{QL_TYPE_I8, 1},      {QL_TYPE_I16, 2},    {QL_TYPE_I32, 4},
                               {QL_TYPE_I64, 8},     {QL_TYPE_U8, 1},     {QL_TYPE_U16, 2},
                               {QL_TYPE_U32, 4},     {QL_TYPE_U64, 8},    {QL_TYPE_FLOAT32, 4},
                               {QL_TYPE_FLOAT64, 8}, {QL_TYPE_BOOLEAN, 1}};

// Returns the value's bit pattern in the low bytes with zeros above it. Comparing all 64 bits
// therefore also catches a write that goes past the type's width.
std::uint64_t scalarBits(const Scalar& s, std::uint32_t seed) {
    // Setting the lowest bit keeps each integer non-zero after masking. The receiving variable
    // starts at 0, so an integer that was never written back cannot pass as equal.
    const std::uint64_t wide = (static_cast<std::uint64_t>(seed) * 0x9E3779B97F4A7C15ull) | 1u;
    if (s.code == QL_TYPE_FLOAT32) {
        // Quarter steps from -777.5 up to 24222.25 are all exact in a float, so no rounding
        // happens here. Seed 4, for example, gives -776.5.
        const float value = static_cast<float>(seed % 100000) * 0.25f - 777.5f;
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    if (s.code == QL_TYPE_FLOAT64) {
        const double value = static_cast<double>(seed) * 1.0e-3 - 12345.678;
        std::uint64_t bits;
        // memcpy takes the bit pattern without a numeric conversion, so the later comparison is
        // bit for bit.
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    if (s.code == QL_TYPE_BOOLEAN) return seed & 1u;
    // The full width is handled apart because shifting a 64-bit value by 64 is undefined. For size
    // 2 the mask is 0xFFFF.
    return s.size == 8 ? wide : wide & ((1ull << (8 * s.size)) - 1);
}

// Every scalar code in turn: its bytes come back exactly.
std::string scalars(Caller& caller, std::uint32_t seed) {
    for (const Scalar& s : kScalars) {
        Descriptor td = Descriptor::of(s.code);
        const std::uint64_t sent = scalarBits(s, seed);
        // The call gets the address of a copy, so the value to compare with stays as it was. The
        // scalar is read from the start of the slot, which on a little-endian host holds the low
        // bytes.
        std::uint64_t slot = sent;
        std::int32_t id = 0;
        QL_STEP(caller.toDotNet(&slot, td, id));
        std::uint64_t back = 0;
        QL_STEP(caller.toHost(id, &back, td, true));
        if (back != sent)
            return differs("code " + std::to_string(s.code), std::to_string(sent), std::to_string(back));
    }
    return {};
}

// Uses the Caller's own text helpers instead of a descriptor and slots. Id 0 or an empty result
// means that the call was refused.
std::string strings(Caller& caller, std::uint32_t seed) {
    const std::string sent = textFor(seed);
    const std::int32_t id = caller.textId(sent);
    if (id == 0) return "refused: string to .NET";
    const auto back = caller.takeText(id);
    if (!back) return "refused: string to the host";
    return *back == sent ? std::string() : differs("string", sent, *back);
}

std::string paths(Caller& caller, std::uint32_t seed) {
    Descriptor td = Descriptor::of(QL_TYPE_PATH);
    const std::string sent = "/tmp/storm/" + textFor(seed);
    Slot slot(td), back(td);
    PathRef* path = nullptr;
    if (FTextToPath(reinterpret_cast<const std::uint8_t*>(sent.data()),
                    static_cast<std::int32_t>(sent.size()), &path) != 0)
        return "host: no path was made";
    slot.put(path);
    std::int32_t id = 0;
    QL_STEP(caller.toDotNet(slot.get(), td, id));
    QL_STEP(caller.toHost(id, back.get(), td, true));
    // The path is turned back into text for the comparison. The returned handle belongs to this
    // function, so the text is copied out before the handle is disposed of, and that happens on
    // both outcomes.
    UHandle text = PathToCString(back.at<PathRef*>());
    if (!text) return "wrong: the path came back as no path";
    const std::string got(reinterpret_cast<const char*>(*text));
    DSDisposeHandle(text);
    return got == sent ? std::string() : differs("path", sent, got);
}

// A sub-string is only ever read: it comes back as a string.
std::string subStrings(Caller& caller, std::uint32_t seed) {
    Descriptor td = Descriptor::of(QL_TYPE_SUBSTRING);
    const std::string whole = "<<" + textFor(seed) + ">>";
    // The record points into the text without copying it, so the text must outlive the call.
    // Skipping 2 bytes and dropping 4 from the length leaves out the "<<" and ">>" marks, and a
    // wrong start or length would bring some of them back.
    QLSubStringRec record{reinterpret_cast<const std::uint8_t*>(whole.data()) + 2,
                          static_cast<std::int32_t>(whole.size() - 4), 0};
    // The data of a sub-string is a pointer to the record, so the call receives the address of
    // that pointer.
    QLSubStringRec* slot = &record;
    std::int32_t id = 0;
    QL_STEP(caller.toDotNet(&slot, td, id));
    const auto back = caller.takeText(id);
    if (!back) return "refused: sub-string to the host";
    return *back == whole.substr(2, whole.size() - 4) ? std::string() : differs("sub-string", whole, *back);
}

std::string timestamps(Caller& caller, std::uint32_t seed) {
    Descriptor td(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL));
    // Whole seconds: the way back goes through a double of seconds.
    const ATime128 sent{0, 3000000000LL + seed % 100000000u};
    ATime128 slot = sent;
    std::int32_t id = 0;
    QL_STEP(caller.toDotNet(&slot, td, id));
    // Starts non-zero because the expected fraction is 0, so a fraction that was never written
    // would be noticed.
    ATime128 back{1, 1};
    QL_STEP(caller.toHost(id, &back, td, true));
    return back.seconds == sent.seconds && back.fraction == sent.fraction
               ? std::string()
               : differs("timestamp", std::to_string(sent.seconds), std::to_string(back.seconds));
}

std::string arrayHandles(Caller& caller, std::uint32_t seed) {
    Descriptor i32 = Descriptor::of(QL_TYPE_I32);
    Descriptor array(QLRTTypeNewArray(i32, 2, 0, 0, QLRT_ALIGN_NATURAL));
    // Two rows and one to four columns: seed 6 gives 1 + 6 % 4 = 3, a 2x3 array.
    const std::int32_t dims[2] = {2, static_cast<std::int32_t>(1 + seed % 4)};
    Slot slot(array), back(array);
    UHandle h = nullptr;
    if (QLRTArrayNew(array, dims, &h) != 0) return "host: no array was made";
    slot.put(h);
    for (std::int32_t i = 0; i < dims[0]; ++i)
        for (std::int32_t j = 0; j < dims[1]; ++j) {
            // Row and column enter the value with different weights, and a column is at most 3, so
            // all elements differ and swapped indices are noticed. With seed 6 the element at {1,
            // 2} is 6 + 10 + 2 = 18.
            const std::int32_t at[2] = {i, j};
            *static_cast<std::int32_t*>(QLRTArrayElement(h, array, at)) =
                static_cast<std::int32_t>(seed) + 10 * i + j;
        }
    std::int32_t id = 0;
    QL_STEP(caller.toDotNet(slot.get(), array, id));
    QL_STEP(caller.toHost(id, back.get(), array, true));
    std::int32_t got[2] = {};
    // The sizes are checked first because the loops below index the returned array with the sizes
    // that were sent.
    if (QLRTArrayGetDims(back.at<UHandle>(), array, got) != 0 || got[0] != dims[0] || got[1] != dims[1])
        return differs("array sizes", std::to_string(dims[0]) + "x" + std::to_string(dims[1]),
                       std::to_string(got[0]) + "x" + std::to_string(got[1]));
    for (std::int32_t i = 0; i < dims[0]; ++i)
        for (std::int32_t j = 0; j < dims[1]; ++j) {
            const std::int32_t at[2] = {i, j};
            const auto* element =
                static_cast<const std::int32_t*>(QLRTArrayElement(back.at<UHandle>(), array, at));
            const std::int32_t expected = static_cast<std::int32_t>(seed) + 10 * i + j;
            if (!element || *element != expected)
                return differs("array element", std::to_string(expected),
                               element ? std::to_string(*element) : "none");
        }
    return {};
}

// A view is read, never written: it comes back as an array handle of the same elements.
std::string arrayViews(Caller& caller, std::uint32_t seed) {
    Descriptor f64 = Descriptor::of(QL_TYPE_FLOAT64);
    // The view and the handle have separate descriptors: the value is sent under the first and
    // received under the second.
    Descriptor view(QLRTTypeNewArray(f64, 1, 1, 0, QLRT_ALIGN_NATURAL));
    Descriptor handle(QLRTTypeNewArray(f64, 1, 0, 0, QLRT_ALIGN_NATURAL));
    double matrix[6];
    for (int i = 0; i < 6; ++i)
        matrix[i] = seed + i * 0.5;
    // Every second element, backwards: 5, 3, 1.
    const std::int32_t sizes[1] = {3}, distances[1] = {-2 * static_cast<std::int32_t>(sizeof(double))};
    Slot slot(view), back(handle);
    slot.put(QLRTViewNew(view, &matrix[5], sizes, distances));
    std::int32_t id = 0;
    QL_STEP(caller.toDotNet(slot.get(), view, id));
    QL_STEP(caller.toHost(id, back.get(), handle, true));
    for (std::int32_t i = 0; i < 3; ++i) {
        // With one dimension the loop variable itself serves as the index array.
        const auto* element = static_cast<const double*>(QLRTArrayElement(back.at<UHandle>(), handle, &i));
        // Exact comparison is right here, because a 32-bit seed plus a multiple of one half has no
        // rounding in a double.
        if (!element || *element != matrix[5 - 2 * i])
            return differs("view element " + std::to_string(i), std::to_string(matrix[5 - 2 * i]),
                           element ? std::to_string(*element) : "none");
    }
    return {};
}

// Gives the next multiple of the alignment, or the offset itself if it already is one: 12 with
// alignment 8 gives (12 + 7) / 8 * 8 = 16. The alignment must not be 0.
std::size_t roundUp(std::size_t offset, std::size_t alignment) {
    return (offset + alignment - 1) / alignment * alignment;
}

// {String, Int32, Double} under the natural rule.
std::string clusters(Caller& caller, std::uint32_t seed) {
    Descriptor text = Descriptor::of(QL_TYPE_STRING), i32 = Descriptor::of(QL_TYPE_I32),
               f64 = Descriptor::of(QL_TYPE_FLOAT64);
    IqlTypeDescriptor* parts[] = {text, i32, f64};
    Descriptor cluster(QLRTTypeNewCluster(3, parts, QLRT_ALIGN_NATURAL));
    // These offsets repeat by hand the layout that the descriptor describes and must follow its
    // order of parts. With 8-byte pointers the integer lies at 8, and the double moves from 12 up
    // to 16.
    const std::size_t intAt = sizeof(void*), doubleAt = roundUp(intAt + 4, 8);
    const std::string sentText = textFor(seed);
    // The product wraps as an unsigned number before the cast, so large seeds cause no signed
    // overflow.
    const auto sentInt = static_cast<std::int32_t>(seed * 7u);
    const double sentDouble = seed / 4.0;
    Slot slot(cluster), back(cluster);
    slot.put(newHostString(sentText));
    slot.put(sentInt, intAt);
    slot.put(sentDouble, doubleAt);
    std::int32_t id = 0;
    QL_STEP(caller.toDotNet(slot.get(), cluster, id));
    QL_STEP(caller.toHost(id, back.get(), cluster, true));
    const std::string gotText = textOf(back.at<LStrHandle>());
    // Each field is read at the offset it was written to, so a wrong offset on the way through
    // .NET shows up as a changed value.
    if (gotText != sentText || back.at<std::int32_t>(intAt) != sentInt ||
        back.at<double>(doubleAt) != sentDouble)
        return differs("cluster", sentText + "," + std::to_string(sentInt) + "," + std::to_string(sentDouble),
                       gotText + "," + std::to_string(back.at<std::int32_t>(intAt)) + "," +
                           std::to_string(back.at<double>(doubleAt)));
    return {};
}

// An object goes out as a cookie of the host and comes back as a new handle to the same object.
std::string refnums(Caller& caller, std::uint32_t seed) {
    Descriptor refnum(QLRTTypeNewRefnum(QL_REFNUM_KIND_DOTNET, nullptr, QLRT_ALIGN_NATURAL));
    const std::string sent = textFor(seed);
    std::int32_t id = caller.textId(sent);
    if (id == 0) return "refused: string to .NET";
    std::uint32_t cookie = 0;
    QL_STEP(caller.toHost(id, &cookie, refnum, true));
    QLRTCookieEntry entry{};
    if (cookie == 0 || QLRTLookupCookie(cookie, &entry) != 0) return "wrong: no cookie was issued";
    // The entry must carry the number of the caller's own domain and say that the host frees the
    // cookie, which the release below depends on.
    if (entry.domain != caller.domain().number || entry.hostFrees != 1)
        return differs("cookie entry", "domain " + std::to_string(caller.domain().number) + ", host frees",
                       "domain " + std::to_string(entry.domain) + ", host frees " +
                           std::to_string(entry.hostFrees));
    std::int32_t again = 0;
    // The reply is kept instead of going through QL_STEP, whose early return would skip the
    // release of the cookie.
    const Reply read = caller.toDotNet(&cookie, refnum, again);
    // The host gives the cookie back, and with it the handle behind it.
    if (DNReleaseCookie(cookie) != 0) return "wrong: the host did not know its cookie";
    if (read.code != 0) return "refused: refnum to .NET: " + describe(read);
    // Read after the cookie has been released, so the new handle has to keep the object reachable
    // by itself.
    const auto back = caller.takeText(again);
    if (!back) return "refused: the refnum's object to the host";
    return *back == sent ? std::string() : differs("refnum", sent, *back);
}

// A variant is prepared for the value's run-time type and holds the value as that type's host data. Variants
// are only written: reading one gives null.
std::string variants(Caller& caller, std::uint32_t seed) {
    Descriptor variant(QLRTTypeNewVariant(QLRT_ALIGN_NATURAL));
    // Even seeds send a string and odd ones an Int32, so successive seeds cover both kinds of
    // content.
    const bool text = seed % 2 == 0;
    const std::string sentText = textFor(seed);
    const auto sentInt = static_cast<std::int32_t>(seed);
    std::int32_t id = text ? caller.textId(sentText) : caller.intId(sentInt);
    if (id == 0) return "refused: value to .NET";
    Slot slot(variant);
    QL_STEP(caller.toHost(id, slot.get(), variant, true));
    QLRTVariantContent content{};
    if (QLRTVariantGetContent(slot.at<QlVariant*>(), &content) != 0) return "wrong: no variant was made";
    const std::int32_t expectedCode = text ? QL_TYPE_STRING : QL_TYPE_I32;
    // The type code is checked before the data is touched, because it decides how the data pointer
    // may be read.
    if (content.typeCode != expectedCode || content.domain != caller.domain().number)
        return differs(
            "variant",
            "code " + std::to_string(expectedCode) + " in domain " + std::to_string(caller.domain().number),
            "code " + std::to_string(content.typeCode) + " in domain " + std::to_string(content.domain));
    if (text) {
        // For a string the data pointer leads to the string handle and not to the characters,
        // hence the extra dereference. For an Int32 it leads to the number itself.
        const std::string held = textOf(*static_cast<LStrHandle*>(content.data));
        if (held != sentText) return differs("variant", sentText, held);
    } else if (const std::int32_t held = *static_cast<const std::int32_t*>(content.data); held != sentInt) {
        return differs("variant", std::to_string(sentInt), std::to_string(held));
    }
    // Starts at -1 because the expected answer is 0, the id that stands for null, so the call must
    // really have written it.
    std::int32_t again = -1;
    QL_STEP(caller.toDotNet(slot.get(), variant, again));
    return again == 0 ? std::string() : "wrong: reading a variant gave an object, not null";
}

} // namespace

const std::vector<HostFamily>& families() {
    // Built once, on the first call. The language makes that initialisation safe when several
    // threads arrive together, and all callers then share the same constant list.
    static const std::vector<HostFamily> all = {
        {"scalars", scalars},        {"strings", strings},       {"paths", paths},
        {"sub-strings", subStrings}, {"timestamps", timestamps}, {"array handles", arrayHandles},
        {"array views", arrayViews}, {"clusters", clusters},     {".NET refnums", refnums},
        {"variants", variants},
    };
    return all;
}

} // namespace qltest::stress
