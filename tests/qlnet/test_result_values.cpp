// How qlnet prints values that the .NET text would spoil: floating-point numbers in the shortest text that
// reads back to the same value, and DateTime in ISO 8601 with its kind, in text and JSON, wherever a value
// is shown (results, out parameters, conversions).
#include "QlnetProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace {

using qltest::runQlnet;

// Runs qlnet on calls, static members and conversions whose results are floating-point numbers or
// dates, and checks the exact digits or the shape of the text. The first two tests walk a table
// and use this joined command line as the label of a failing row. Text and JSON come from separate
// runs of qlnet, so clock values are matched by pattern and never compared between runs.
std::string words(const std::vector<std::string>& arguments) {
    std::string line;
    for (const auto& a : arguments)
        line += a + " ";
    return line;
}

// 0.30000000000000004 needs all its 17 digits, because 0.3 is a different double, while 5e-324
// needs just one. The single 0.1 widened to double would read 0.10000000149011612, so the expected
// 0.1 shows that the digits are chosen at single precision. The Decimal row keeps its last zero,
// which a shortest form would drop.
TEST(QlnetValues, FloatingPointNumbersReadBackToThemselves) {
    struct Case {
        std::vector<std::string> arguments;
        std::string printed;
    };
    const Case cases[] = {
        // The .NET text has 15 digits: 1.4142135623731.
        {{"call", "System.Math", "Sqrt", "2"}, "System.Double: 1.4142135623730951\n"},
        {{"call", "System.Math", "Max", "0.1", "0.2"}, "System.Double: 0.2\n"},
        {{"call", "System.Double", "Parse", "1e300"}, "System.Double: 1e+300\n"},
        {{"call", "System.Double", "Parse", "5e-324"}, "System.Double: 5e-324\n"},
        {{"call", "System.Double", "Parse", "NaN"}, "System.Double: NaN\n"},
        {{"call", "System.Math", "Log", "0"}, "System.Double: -Infinity\n"},
        {{"get", "System.Double", "MaxValue"}, "System.Double: 1.7976931348623157e+308\n"},
        // A single is as short as a single needs, not the digits of its double.
        {{"call", "System.Single", "Parse", "0.1"}, "System.Single: 0.1\n"},
        {{"get", "System.Single", "MaxValue"}, "System.Single: 3.4028235e+38\n"},
        {{"call", "System.Double", "TryParse", "0.30000000000000004", "x"},
         "System.Boolean: True\nout result = System.Double: 0.30000000000000004\n"},
        // Other numbers keep the .NET text.
        {{"call", "System.Decimal", "Parse", "0.10"}, "System.Decimal: 0.10\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.arguments));
        auto run = runQlnet(c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.printed);
    }
    // The JSON value is a string, so the digits themselves are compared, not a number read from
    // them.
    auto json = runQlnet({"call", "System.Math", "Sqrt", "2", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["value"], "1.4142135623730951");
}

// The ending follows the kind: nothing for Unspecified, Z for Utc, an offset such as +02:00 for
// Local. The fraction has seven digits, so .25 becomes .2500000.
TEST(QlnetValues, DateTimeInIso8601WithItsKind) {
    struct Case {
        std::vector<std::string> arguments;
        std::string value; // a pattern
        std::string kind;
    };
    const Case cases[] = {
        {{"get", "System.DateTime", "MinValue"}, R"(0001-01-01T00:00:00\.0000000)", "Unspecified"},
        {{"get", "System.DateTime", "UtcNow"}, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}Z)", "Utc"},
        {{"get", "System.DateTime", "Now"}, R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{7}[+-]\d\d:\d\d)", "Local"},
        {{"call", "System.DateTime", "SpecifyKind", "2004-01-01T12:30:00.25Z", "Utc"},
         R"(2004-01-01T12:30:00\.2500000Z)",
         "Utc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(words(c.arguments));
        auto text = runQlnet(c.arguments);
        ASSERT_EQ(text.status, 0) << text.err;
        // regex_match must cover the whole output, so the line break belongs to the pattern and
        // the brackets around the kind are escaped.
        EXPECT_TRUE(std::regex_match(text.out,
                                     std::regex("System\\.DateTime: " + c.value + " \\(" + c.kind + "\\)\n")))
            << text.out;
        // The same command runs again for JSON. For Now and UtcNow the clock has moved on by then,
        // so the value is matched against the pattern instead of the first output.
        auto arguments = c.arguments;
        arguments.push_back("--json");
        auto json = runQlnet(arguments);
        ASSERT_EQ(json.status, 0) << json.err;
        const auto document = nlohmann::json::parse(json.out);
        EXPECT_EQ(document["type"], "System.DateTime");
        // In JSON the kind is a member of its own, and the value carries no bracketed kind after
        // it.
        EXPECT_EQ(document["kind"], c.kind);
        EXPECT_TRUE(std::regex_match(document["value"].get<std::string>(), std::regex(c.value))) << json.out;
    }
}

// Checks the .NET value and the one converted back to the host, first as text, then for a single
// and for an array of singles.
TEST(QlnetValues, ConvertShowsBothSidesInTheSameForms) {
    auto run = runQlnet({"convert", "double", "0.1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(".NET System.Double: 0.1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(0.1)\n"), std::string::npos) << run.out;
    auto single = runQlnet({"convert", "single", "0.1", "--json"});
    ASSERT_EQ(single.status, 0) << single.err;
    const auto document = nlohmann::json::parse(single.out);
    EXPECT_EQ(document["dotnetValue"], "0.1");
    EXPECT_EQ(document["hostValueOut"], "0.1");
    // Array elements come back as JSON numbers and are compared as doubles. A widened
    // 0.10000000149011612 would not equal 0.1, so this also checks the shortest form inside
    // arrays.
    auto array = runQlnet({"convert", "single[]", "[0.1,2.5]", "--json"});
    ASSERT_EQ(array.status, 0) << array.err;
    EXPECT_EQ(nlohmann::json::parse(array.out)["hostValueOut"], nlohmann::json({0.1, 2.5})) << array.out;
}

} // namespace
