// qlnet new, call, get and set: the overload a call chooses, --types, null, the JSON shape, and the errors
// with their exit codes.
#include "QlnetProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using qltest::expectPrinted;
using qltest::runQlnet;

// Runs qlnet once for each command line and compares what comes back: printed text for the calls
// that work, parsed documents for --json, and error fragments with exit code 1 for those that
// fail. Working rows go through expectPrinted, while failing rows call runQlnet directly because
// they look at status, output and errors separately. The runs share no objects, which is why a
// name like $x is refused here.
struct Case {
    std::vector<std::string> arguments;
    std::string printed;
};

// The texts together decide the type. 3 and 7 both fit Int32; 3000000000 is above 2147483647, so
// both arguments become Int64; 2.5 makes both Double, and the result prints as "System.Double: 7".
// With --types the choice is fixed instead, so the same 3 and 7 give Int64 or Double. In TryParse
// the x merely fills the place of the out parameter: it is no number, yet the call succeeds.
TEST(QlnetObjects, OverloadFollowsWhatTheTextsConvertTo) {
    const Case cases[] = {
        {{"call", "System.Math", "Max", "3", "7"}, "System.Int32: 7\n"},
        {{"call", "System.Math", "Max", "3000000000", "7"}, "System.Int64: 3000000000\n"},
        {{"call", "System.Math", "Max", "2.5", "7"}, "System.Double: 7\n"},
        {{"call", "System.Math", "Abs", "-3"}, "System.Int32: 3\n"},
        // String beats Object for the word; the number takes the String overload's second place.
        {{"call", "System.String", "Concat", "ab", "12"}, "System.String: ab12\n"},
        {{"call", "System.Convert", "ToString", "true"}, "System.String: True\n"},
        // An enumeration by item name, with or without its type's name.
        {{"call", "System.Math", "Round", "2.565", "2", "AwayFromZero"}, "System.Double: 2.57\n"},
        {{"call", "System.Math", "Round", "2.565", "2", "MidpointRounding.AwayFromZero"},
         "System.Double: 2.57\n"},
        {{"call", "System.Char", "IsDigit", "7"}, "System.Boolean: True\n"},
        {{"call", "System.String", "IsNullOrEmpty", "null"}, "System.Boolean: True\n"},
        {{"new", "System.Version", "1", "2", "3"}, "System.Version: 1.2.3\n"},
        {{"new", "System.String", "x", "3"}, "System.String: xxx\n"},
        {{"new", "System.Uri, System", "http://example.org/a"}, "System.Uri: http://example.org/a\n"},
        {{"call", "System.Math", "Max", "3", "7", "--types", "System.Int64,Int64"}, "System.Int64: 7\n"},
        {{"call", "System.Math", "Max", "3", "7", "--types", "Double,Double"}, "System.Double: 7\n"},
        {{"call", "System.Int32", "TryParse", "123", "x"},
         "System.Boolean: True\nout result = System.Int32: 123\n"},
        {{"get", "System.Int32", "MaxValue"}, "System.Int32: 2147483647\n"},
        {{"get", "System.Text.Encoding", "UTF8"}, "System.Text.UTF8Encoding: System.Text.UTF8Encoding\n"},
        // A void method prints nothing; a null result prints its declared type.
        {{"call", "System.GC", "Collect"}, ""},
        {{"call", "System.Environment", "GetEnvironmentVariable", "QL_NEVER_SET_ANYWHERE"},
         "System.String: null\n"},
    };
    for (const auto& c : cases)
        expectPrinted(c.arguments, c.printed);
}

// Covers three shapes: a result with a value, a result without one, and a result with out
// parameters. Values are JSON strings even for numbers, so 7 arrives as "7".
TEST(QlnetObjects, JsonCarriesTypeValueAndHandle) {
    auto run = runQlnet({"call", "System.Math", "Max", "3", "7", "--json"});
    // Has to stop the test here, since parsing the empty output of a failed run would throw.
    ASSERT_EQ(run.status, 0) << run.err;
    auto document = nlohmann::json::parse(run.out);
    // Exactly three members: a method that writes nothing back adds no "out" member.
    EXPECT_EQ(document.size(), 3u);
    EXPECT_EQ(document["type"], "System.Int32");
    EXPECT_EQ(document["value"], "7");
    // The handle's number is not predictable, so it is enough that it is not 0, the value used for
    // a null or void result.
    EXPECT_NE(document["handle"].get<int64_t>(), 0);

    // A void method and a null String look alike except for their type. Unlike the text form,
    // which prints nothing for a void method, JSON still answers with a document.
    for (const auto& [arguments, type] :
         {std::pair{std::vector<std::string>{"call", "System.GC", "Collect", "--json"}, "System.Void"},
          std::pair{std::vector<std::string>{"call", "System.Environment", "GetEnvironmentVariable",
                                             "QL_NEVER_SET_ANYWHERE", "--json"},
                    "System.String"}}) {
        run = runQlnet(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // Compares the whole document, so an extra member fails too. The value must be a JSON
        // null, not the text "null".
        EXPECT_EQ(nlohmann::json::parse(run.out),
                  (nlohmann::json{{"type", type}, {"value", nullptr}, {"handle", 0}}));
    }

    // The method's own Boolean is the value; the parsed 5 is listed under "out" by its parameter
    // name, result, not by the x given on the command line.
    run = runQlnet({"call", "System.Int32", "TryParse", "5", "x", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    document = nlohmann::json::parse(run.out);
    EXPECT_EQ(document["value"], "True");
    // Checked before element 0 is used. If "out" were missing, the lookup would yield a null of
    // size 0 and the test would end here.
    ASSERT_EQ(document["out"].size(), 1u);
    EXPECT_EQ(document["out"][0]["name"], "result");
    EXPECT_EQ(document["out"][0]["type"], "System.Int32");
    EXPECT_EQ(document["out"][0]["value"], "5");
}

// The fragments are searched for independently, so neither their order nor the text between them
// is checked.
struct Failure {
    std::vector<std::string> arguments;
    std::vector<std::string> said; // each must appear on standard error
};

// Some rows fail inside .NET, and those show the exception as well as the call that raised it.
// Others fail while the member is being chosen: Max with three arguments has no overload of that
// length, while (3, x) has the right length but a text that does not convert. ChildNodes exists on
// XmlDocument objects, but get on the class looks for static members.
TEST(QlnetObjects, FailuresGiveTheirCodeAndTextAndExitCode1) {
    const Failure cases[] = {
        {{"call", "System.Int32", "Parse", "oops"},
         {"qlnet: System.FormatException: Input string was not in a correct format.\n",
          "Error calling static method System.Int32.Parse (DNInvokeMethod answered 1172: a .NET exception "
          "occurred)"}},
        {{"new", "System.Uri, System", "not a uri"},
         {"qlnet: System.UriFormatException: Invalid URI",
          "Error creating instance of Uri in assembly System.Uri, System"}},
        {{"set", "System.Int32", "MaxValue", "5"},
         {"qlnet: System.FieldAccessException: ",
          "Error accessing static field System.Int32.MaxValue (DNGetSetField answered 1172"}},
        {{"call", "System.Math", "Max", "3", "x"},
         {"no overload of static method System.Math.Max takes (3, x)"}},
        {{"call", "System.Math", "Max", "1", "2", "3"}, {"System.Math.Max takes no 3 arguments"}},
        {{"call", "System.Math", "Nope"}, {"there is no static method System.Math.Nope"}},
        {{"new", "System.NoSuchType"},
         {"qlnet: there is no class System.NoSuchType in mscorlib, nor in",
          "DNGetClassInfo answered 4: the type is not in the named assembly"}},
        {{"get", "System.Int32", "Nope"}, {"System.Int32 has no static property or field Nope"}},
        {{"get", "System.Xml.XmlDocument, System.Xml", "ChildNodes"},
         {"System.Xml.XmlDocument has no static property or field ChildNodes"}},
        {{"call", "System.Math", "Max", "3", "7", "--types", "Int64"},
         {"--types names 1 types for 2 arguments"}},
        {{"call", "System.Math", "Max", "3", "7", "--types", "Int64,String"},
         {"has no overload with the parameter types Int64,String"}},
        {{"call", "System.Math", "Max", "3", "x", "--types", "Int32,Int32"},
         {"'x' cannot be passed as System.Int32"}},
        {{"call", "System.Math", "Abs", "null"},
         {"no overload of static method System.Math.Abs takes (null)"}},
        {{"call", "$x", "ToString"}, {"names like $x are kept only by qlnet run"}},
    };
    for (const auto& c : cases) {
        std::string line;
        // Joined so that a failed check shows the command line it belongs to.
        for (const auto& a : c.arguments)
            line += a + " ";
        SCOPED_TRACE(line);
        auto run = runQlnet(c.arguments);
        EXPECT_EQ(run.status, 1);
        // A failed command leaves standard output empty; the whole explanation goes to standard
        // error.
        EXPECT_EQ(run.out, "");
        for (const auto& text : c.said)
            EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
}

} // namespace
