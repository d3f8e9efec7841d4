// Numbers, Booleans, host strings, sub-strings and paths in both directions.
#include "../runtime/RuntimeTest.h"
#include "ConvertTest.h"

#include "convert/QLConvert.h"
#include "core/DNError.h"
#include "platform/Managed.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace qltest;
using ql::QLConvert;
namespace mono = ql::mono;

namespace {

const mono::Method kParseDecimal{"mscorlib", "System", "Decimal", "Parse(string,System.IFormatProvider)"};
// Parsing under the invariant culture makes "." the decimal separator whatever culture the test
// machine uses.
const mono::Method kInvariant{"mscorlib", "System.Globalization", "CultureInfo", "get_InvariantCulture()"};

MonoObject* text(const char16_t* value) {
    return reinterpret_cast<MonoObject*>(mono::str(value));
}
// mono_value_box copies as many bytes as the class has, so T must have exactly that size: a double
// for Double, a char16_t for Char. The object belongs to the current domain, so the caller must
// already have entered one.
template <typename T> MonoObject* boxed(MonoClass* klass, T value) {
    return mono_value_box(mono_domain_get(), klass, &value);
}
MonoObject* decimalOf(const char16_t* digits) {
    return kParseDecimal.call(nullptr, mono::str(digits), kInvariant.call(nullptr));
}

// The count is given separately from the bytes so that a test can make them disagree: "abcdef"
// with a count of 3, or "abc" with -1. The block is sized by the bytes, not by the count.
LStrHandle hostString(const std::string& bytes, int32_t count) {
    auto handle = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<uint32_t>(bytes.size() + 4)));
    (*handle)->cnt = count;
    std::memcpy((*handle)->str, bytes.data(), bytes.size());
    return handle;
}

// The cast is unchecked, so the value must really be a managed string.
std::string stringOf(MonoObject* value) {
    return u8(mono::toU16(reinterpret_cast<MonoString*>(value)));
}

} // namespace

// Values of other types go through the runtime's Convert: its rounding, range checks and parsing.
TEST(Scalars, WritesConvertLikeTheRuntime) {
    InDefaultDomain scope;
    struct Case {
        const char* name;
        // A function and not an object, so the value is created when its row runs, inside the
        // domain entered above.
        std::function<MonoObject*()> value;
        void (*write)(MonoObject*, void*);
        int64_t expected; // the slot's bytes as a signed number
        const char* raised;
    } cases[] = {
        {"2.5 to Int32 (halves to even)", [] { return boxed(mono_get_double_class(), 2.5); }, QLConvert::ToIL,
         2, ""},
        {"3.5 to Int32", [] { return boxed(mono_get_double_class(), 3.5); }, QLConvert::ToIL, 4, ""},
        {"'A' to UInt16", [] { return boxed(mono_get_char_class(), char16_t{u'A'}); }, QLConvert::ToUW, 65,
         ""},
        {"\"12\" to Int32", [] { return text(u"12"); }, QLConvert::ToIL, 12, ""},
        {"Int32 5 to Boolean", [] { return mono::boxInt32(5); }, QLConvert::ToBoolCode, 1, ""},
        {"false to Boolean", [] { return mono::boxBool(false); }, QLConvert::ToBoolCode, 0, ""},
        {"-1 to Boolean", [] { return mono::boxInt32(-1); }, QLConvert::ToBoolCode, 0,
         "System.OverflowException"},
        {"300 to SByte", [] { return mono::boxInt32(300); }, QLConvert::ToIB, 0, "System.OverflowException"},
        {"-1 to UInt64", [] { return mono::boxInt32(-1); }, QLConvert::ToU64, 0, "System.OverflowException"},
        {"true to Int64", [] { return mono::boxBool(true); }, QLConvert::ToI64, 1, ""},
        {"\"x\" to Int16", [] { return text(u"x"); }, QLConvert::ToIW, 0, "System.FormatException"},
        {"object to UInt32", [] { return mono_object_new(mono_domain_get(), mono_get_object_class()); },
         QLConvert::ToUL, 0, "System.InvalidCastException"},
        {"255 to Byte", [] { return mono::boxInt32(255); }, QLConvert::ToUB, 255, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight zeroed bytes hold the result of the widest writer. A narrower one fills the low
        // bytes on a little-endian machine and the rest stay 0, so Byte 255 reads as 255. A
        // negative Int32 would read as a large positive number: -1 as 4294967295.
        int64_t slot = 0;
        // An empty name marks a row that must succeed; in the others only the exception's type is
        // compared, not the slot.
        if (*c.raised) {
            EXPECT_EQ(raisedBy([&] { c.write(c.value(), &slot); }).type, c.raised);
        } else {
            c.write(c.value(), &slot);
            EXPECT_EQ(slot, c.expected);
        }
    }
}

TEST(Scalars, FloatingPointAndDecimal) {
    InDefaultDomain scope;
    double d = 0;
    QLConvert::ToFD(decimalOf(u"0.1"), &d);
    EXPECT_EQ(d, 0.1) << "the double nearest to 0.1";
    QLConvert::ToFD(mono::boxInt32(7), &d);
    EXPECT_EQ(d, 7.0);
    float f = 0;
    // 1e300 is far above the largest Single, about 3.4e38, and becomes infinity, while the integer
    // conversions above raise an OverflowException when out of range.
    QLConvert::ToFS(boxed(mono_get_double_class(), 1e300), &f);
    EXPECT_TRUE(std::isinf(f)) << "conversions to Single do not fail on overflow";
    EXPECT_EQ(u8(*mono::toStringOf(QLConvert::FromFDDec(0.1))), "0.1") << "exactly";
    // A Decimal made from a double keeps at most 15 significant digits, so the digits of 1/3
    // beyond them are rounded away.
    EXPECT_EQ(u8(*mono::toStringOf(QLConvert::FromFDDec(1.0 / 3.0))), "0.333333333333333") << "15 digits";
    // Decimal has no NaN or infinity and ends near 7.9e28, so 1e30 is out of range although it is
    // an ordinary double.
    for (double bad : {double(NAN), double(INFINITY), 1e30}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(raisedBy([&] { QLConvert::FromFDDec(bad); }).type, "System.OverflowException");
    }
    EXPECT_FALSE(mono::unbox<MonoBoolean>(QLConvert::FromBoolCode(2))) << "only 1 is true";
    EXPECT_TRUE(mono::unbox<MonoBoolean>(QLConvert::FromBoolCode(1)));
}

TEST(Scalars, StringsFromTheHost) {
    InDefaultDomain scope;
    // A null handle is how the host may hold an empty string, so it reads as "" and raises
    // nothing.
    EXPECT_EQ(stringOf(QLConvert::FromStringCode(nullptr)), "");
    // The count is in UTF-8 bytes, not characters: two Greek letters of 2 bytes each, a space and
    // two ASCII letters make 7.
    LStrHandle greek = hostString("\xCE\xB1\xCE\xB2 ok", 7);
    EXPECT_EQ(stringOf(QLConvert::FromStringCode(greek)), "\xCE\xB1\xCE\xB2 ok");
    LStrHandle part = hostString("abcdef", 3);
    EXPECT_EQ(stringOf(QLConvert::FromStringCode(part)), "abc") << "exactly count bytes";
    LStrHandle negative = hostString("abc", -1);
    // A negative count is refused and not read as an empty string.
    EXPECT_EQ(raisedBy([&] { QLConvert::FromStringCode(negative); }).type,
              "System.ArgumentOutOfRangeException");
    for (LStrHandle* h : {&greek, &part, &negative})
        dispose(*h);

    const uint8_t bytes[] = "sub-string";
    // Points 4 bytes into the array, past "sub-", and takes 6 bytes. The record borrows the bytes,
    // so there is nothing to dispose of.
    QLSubStringRec record{bytes + 4, 6, 0};
    EXPECT_EQ(stringOf(QLConvert::FromSubStringCode(&record)), "string");
    EXPECT_EQ(stringOf(QLConvert::FromSubStringCode(nullptr)), "");
    record.length = -2;
    EXPECT_EQ(raisedBy([&] { QLConvert::FromSubStringCode(&record); }).type,
              "System.ArgumentOutOfRangeException");
}

TEST(Scalars, StringsToTheHostReplaceTheHandle) {
    InDefaultDomain scope;
    ConvertLeakCheck leaks;
    struct Case {
        const char* name;
        std::function<MonoObject*()> value;
        std::string expected;
    } cases[] = {{"empty", [] { return text(u""); }, ""},
                 {"text", [] { return text(u"\u00e9t\u00e9"); }, "\xC3\xA9t\xC3\xA9"},
                 {"embedded NUL",
                  [] { return reinterpret_cast<MonoObject*>(mono::str(std::u16string(u"a\0b", 3))); }, "a"},
                 {"number", [] { return mono::boxInt32(-42); }, "-42"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row starts with a handle in the slot. The test disposes of just the one it finds
        // there afterwards, so the leak check would show an old handle left behind.
        LStrHandle slot = hostString("old", 3);
        QLConvert::ToStringCode(c.value(), &slot);
        ASSERT_NE(slot, nullptr) << "a handle also for the empty string";
        // Again a byte count: the three letters of the accented word take 2 + 1 + 2 = 5 bytes. The
        // text with the embedded NUL stops before it, so its count is 1.
        EXPECT_EQ((*slot)->cnt, static_cast<int32_t>(c.expected.size()));
        EXPECT_EQ(textOf(slot), c.expected);
        dispose(slot);
    }
    // The host out of memory is a failure, not an empty string; the slot keeps its old handle.
    LStrHandle slot = hostString("old", 3);
    LStrHandle old = slot;
    // Makes the next host allocation fail. The new string must therefore be obtained before the
    // old one is given up, or the slot would be left with a freed handle.
    QLRTFailNextAllocations(1);
    EXPECT_THROW(QLConvert::ToStringCode(text(u"new"), &slot), mono::ManagedException);
    QLRTFailNextAllocations(0);
    EXPECT_EQ(slot, old);
    EXPECT_EQ(textOf(slot), "old");
    dispose(slot);
    leaks.expectNoLeaks();
}

TEST(Scalars, PathsBothWays) {
    InDefaultDomain scope;
    ConvertLeakCheck leaks;
    EXPECT_EQ(stringOf(QLConvert::FromPathCode(nullptr)), "");
    int notAPath = 0;
    // Something that is not a path at all reads as empty text, just like null, and raises nothing.
    EXPECT_EQ(stringOf(QLConvert::FromPathCode(reinterpret_cast<PathRef*>(&notAPath))), "");
    PathRef* slot = nullptr;
    // The slot starts as null, so this also covers a first write with no old path to destroy. The
    // accented letters check that the text goes through UTF-8 in both directions.
    QLConvert::ToPathCode(text(u"/tmp/d\u00e9j\u00e0"), &slot);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(stringOf(QLConvert::FromPathCode(slot)), "/tmp/d\xC3\xA9j\xC3\xA0");
    // Replacing a path destroys the old one, also with the empty path.
    QLConvert::ToPathCode(text(u""), &slot);
    ASSERT_NE(slot, nullptr);
    // Empty text gives a real path object that has no parts, not a null slot.
    EXPECT_TRUE(FIsAPath(slot));
    EXPECT_EQ(stringOf(QLConvert::FromPathCode(slot)), "");
    QLRTFailNextAllocations(1);
    // The path is valid and empty, so a lost allocation error would look exactly like the right
    // answer "". It has to be raised instead.
    EXPECT_EQ(raisedBy([&] { QLConvert::FromPathCode(slot); }).type, "System.OutOfMemoryException");
    FDestroyPath(&slot);
    leaks.expectNoLeaks();
}

TEST(Scalars, ValueWithoutTextIsRefusedWith1173) {
    InDefaultDomain scope;
    static const mono::Method kLoadFrom{"mscorlib", "System.Reflection", "Assembly", "LoadFrom(string)"};
    static const mono::Method kCreateInstance{"mscorlib", "System.Reflection", "Assembly",
                                              "CreateInstance(string)"};
    MonoObject* assembly = kLoadFrom.call(nullptr, mono::str(u16(fixturePath("ConvertFixture.dll"))));
    // The fixture's object yields no text when converted. That differs from an empty string, which
    // the writers accept.
    MonoObject* nullText = kCreateInstance.call(assembly, mono::str(u"ConvertFixture.NullText"));
    ASSERT_NE(nullText, nullptr);
    // Returns the code of a DNError, or 0 when the write succeeds. Exceptions of other types pass
    // through and fail the test, so 1173 cannot be confused with a managed exception.
    auto codeOf = [](auto&& write) {
        try {
            write();
        } catch (const ql::DNError& error) {
            return error.ErrorCode();
        }
        return 0;
    };
    LStrHandle slot = nullptr;
    PathRef* path = nullptr;
    EXPECT_EQ(codeOf([&] { QLConvert::ToStringCode(nullText, &slot); }), 1173);
    EXPECT_EQ(codeOf([&] { QLConvert::ToPathCode(nullText, &path); }), 1173);
    // The refusal comes before anything is stored, so both slots keep their null.
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(path, nullptr);
}
