/*
 * Checks the conversions between UTF-16 and UTF-8 in both directions. Encoding puts a question
 * mark for an unpaired surrogate, while decoding puts U+FFFD for malformed bytes. The measured
 * length must agree with what encoding produces, and encoding into a limited buffer stops before a
 * character that does not fit whole.
 */
#include "platform/Utf.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* label;
    std::u16string text;
    std::string utf8;
};

TEST(Utf, EncodesEveryRangeAndReplacesUnpairedSurrogates) {
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"abc", "abc"},
        {"two bytes", u"\u00e9", "\xc3\xa9"},
        {"three bytes", u"\u20ac", "\xe2\x82\xac"},
        {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
        {"lone high surrogate", std::u16string(1, char16_t(0xD800)), "?"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDC00)) + u"x", "?x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ql::toUtf8(c.text), c.utf8);
        EXPECT_EQ(ql::utf8Length(c.text), c.utf8.size());
    }
}

TEST(Utf, LimitNeverCutsACharacter) {
    char out[8] = {};
    EXPECT_EQ(ql::encodeUtf8(u"a\u20ac", out, 3), 1u); // the euro needs three bytes, two are left
    // One byte for the letter and three for the euro fill the limit of 4 exactly.
    EXPECT_EQ(ql::encodeUtf8(u"a\u20ac", out, 4), 4u);
}

TEST(Utf, DecodesAndReplacesMalformedInput) {
    EXPECT_EQ(ql::fromUtf8("\xf0\x9f\x98\x80z"), u"\U0001F600z");
    EXPECT_EQ(ql::fromUtf8("\xc3"), u"\uFFFD");
    // The literal is split because a hex escape would otherwise take the letter a as another
    // digit.
    EXPECT_EQ(ql::fromUtf8("\xff"
                           "a"),
              u"\uFFFDa");
    EXPECT_EQ(ql::fromUtf8("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate is not UTF-8
}

} // namespace
