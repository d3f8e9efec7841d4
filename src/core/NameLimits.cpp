#include "NameLimits.h"

#include "DNError.h"

#include "platform/Utf.h"

#include <string>

namespace ql {
namespace {

[[noreturn]] void refuse(const char16_t* what, const char16_t* crossed, std::size_t limit,
                         const char16_t* unit) {
    throw DNError(NameLimits::kRefused,
                  std::u16string(what) + crossed + decimalText(static_cast<std::int64_t>(limit)) + unit);
}

[[noreturn]] void tooLong(const char16_t* what, std::size_t limit) {
    refuse(what, u" is longer than ", limit, u" characters");
}

// The text up to its terminator, read no further than one character past the limit.
std::u16string_view bounded(const char16_t* text, std::size_t limit, const char16_t* what) {
    if (!text) return {};
    std::size_t n = 0;
    while (text[n])
        if (++n > limit) tooLong(what, limit);
    return {text, n};
}

constexpr const char16_t* kTypeName = u"The type name";

// Not one of the characters that give a type name its structure: \ * & [ ]
constexpr bool ordinary(char16_t c) {
    return c > u']' || (c < u'[' && c != u'*' && c != u'&');
}

// After '[', the runtime reads an array when one of these follows, else a generic argument list.
bool opensArray(char16_t next) {
    return next == u',' || next == u'*' || next == u']';
}

// The index of the ']' closing the array bracket at `open`, or of the first character that cannot stand
// in one (the runtime then rejects the name), refusing too many dimensions on the way.
std::size_t arrayEnd(const char16_t* name, std::size_t open) {
    std::size_t i = open + 1, rank = 1;
    for (; name[i] == u',' || name[i] == u'*'; ++i) {
        if (i >= NameLimits::kTypeNameLength) tooLong(kTypeName, NameLimits::kTypeNameLength);
        if (name[i] == u',' && ++rank > NameLimits::kArrayRank)
            refuse(kTypeName, u" has an array of more than ", NameLimits::kArrayRank, u" dimensions");
    }
    return i;
}

} // namespace

std::u16string_view NameLimits::checkedTypeName(const char16_t* name) {
    if (!name) return {};
    std::size_t depth = 0, suffixes = 0, i = 0;
    auto suffix = [&] {
        if (++suffixes > kSuffixRun)
            refuse(kTypeName, u" has more than ", kSuffixRun, u" array, pointer or by-ref suffixes in a row");
    };
    for (; name[i]; ++i) {
        if (i >= kTypeNameLength) tooLong(kTypeName, kTypeNameLength);
        const char16_t c = name[i];
        if (ordinary(c)) {
            suffixes = 0;
            continue;
        }
        switch (c) {
        case u'\\': // the escaped character belongs to the name, whatever it is
            suffixes = 0;
            if (name[i + 1]) ++i;
            break;
        case u'*':
        case u'&':
            suffix();
            break;
        case u'[':
            if (++depth > kTypeNameDepth)
                refuse(kTypeName, u" is nested more than ", kTypeNameDepth, u" levels deep");
            if (!opensArray(name[i + 1])) {
                suffixes = 0;
                break;
            }
            suffix();
            i = arrayEnd(name, i);
            if (name[i] == u']')
                --depth;
            else
                --i; // not an array after all: the next round reads that character
            break;
        case u']':
            if (depth > 0) --depth;
            suffixes = 0;
            break;
        }
    }
    if (i > kTypeNameLength) tooLong(kTypeName, kTypeNameLength); // the last character was an escaped one
    return {name, i};
}

std::u16string_view NameLimits::checkedMemberName(const char16_t* name) {
    return bounded(name, kMemberNameLength, u"The member name");
}

std::u16string_view NameLimits::checkedAssemblyName(const char16_t* name) {
    return bounded(name, kAssemblyNameLength, u"The assembly name");
}

std::u16string_view NameLimits::checkedAssemblyPath(const char16_t* path) {
    return bounded(path, kAssemblyPathLength, u"The assembly path");
}

} // namespace ql
