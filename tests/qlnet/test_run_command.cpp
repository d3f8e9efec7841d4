// qlnet run: a script of object commands with results kept by name, read from a file or standard input,
// that stops at its first failing line.
#include "QlnetProcess.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using qltest::runQlnet;

// Feeds whole scripts to qlnet, from a file or through standard input, and compares the complete
// output with the lines the script should print. A name assigned on one line holds its object for
// later lines until close releases it, so the order of script lines matters. The tests go from
// kept objects, nulls and out parameters through JSON and a fixture class to scripts that stop
// early. For those, the output before the failing line must still be there, and the error must say
// what went wrong.
TEST(QlnetRun, NamesCarryObjectsFromLineToLine) {
    const std::string script = R"(# a StringBuilder kept by name
sb = new System.Text.StringBuilder
call $sb Append "hello, world"   # a quoted text keeps its blank
call $sb Append 42

len = get $sb Length
set $sb Length 5
call $sb Insert 0 $len
call $sb ToString
text = call $sb ToString
call System.String Concat $text "!"
close $sb
)";
    const std::string path = ::testing::TempDir() + "qlnet-names.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before qlnet opens it.
    std::ofstream(path) << script;
    auto run = runQlnet({"run", path});
    // Removed before the checks, so the file is gone whether they pass or not.
    std::remove(path.c_str());
    EXPECT_EQ(run.status, 0) << run.err;
    // "hello, world" has 12 characters and 42 adds two, so len is 14. Setting Length to 5 cuts the
    // text to hello, and inserting $len at 0 gives 14hello. The set and close lines print nothing.
    EXPECT_EQ(run.out, "sb = System.Text.StringBuilder: \n"
                       "System.Text.StringBuilder: hello, world\n"
                       "System.Text.StringBuilder: hello, world42\n"
                       "len = System.Int32: 14\n"
                       "System.Text.StringBuilder: 14hello\n"
                       "System.String: 14hello\n"
                       "text = System.String: 14hello\n"
                       "System.String: 14hello!\n");
}

// Shows how a null result can be kept. The item prints as XmlElement, the class of the object
// itself, but a search without a match has no object, so none prints the declared XmlNode. The
// name stays usable as an argument: ReferenceEquals with null answers True. The class name is
// quoted for its blank, and the single quotes inside the XML and the path reach .NET unchanged.
TEST(QlnetRun, XmlDocumentFromStandardInput) {
    auto run = runQlnet({"run", "-"}, R"(doc = new "System.Xml.XmlDocument, System.Xml"
call $doc LoadXml "<list><item id='1'>first</item><item id='2'>second</item></list>"
item = call $doc SelectSingleNode "//item[@id='2']"
get $item InnerText
none = call $doc SelectSingleNode //missing
call System.Object ReferenceEquals $none null
)");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "doc = System.Xml.XmlDocument: System.Xml.XmlDocument\n"
                       "item = System.Xml.XmlElement: System.Xml.XmlElement\n"
                       "System.String: second\n"
                       "none = System.Xml.XmlNode: null\n"
                       "System.Boolean: True\n");
}

// A held object passed where the method writes back now names what it wrote.
TEST(QlnetRun, NamePassedToAnOutParameterHoldsTheNewValue) {
    // x starts as 2147483647 and is passed in the place of TryParse's out parameter. The last line
    // is the proof: ToString gives 77, where the old object would have given 2147483647.
    auto run = runQlnet({"run", "-"}, "x = get System.Int32 MaxValue\n"
                                      "call System.Int32 TryParse 77 $x\n"
                                      "call $x ToString\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "x = System.Int32: 2147483647\n"
                       "System.Boolean: True\n"
                       "out result = System.Int32: 77\n"
                       "System.String: 77\n");
}

TEST(QlnetRun, JsonLinesNameTheKeptResults) {
    auto run = runQlnet({"run", "-", "--json"}, "v = new System.Version 4 5\nget $v Minor\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // There is one document to a line, so the output is split at the first line break.
    auto newline = run.out.find('\n');
    auto first = nlohmann::json::parse(run.out.substr(0, newline));
    // The parser takes the final line break as blank space but throws on further text, so a third
    // document would fail the test here.
    auto second = nlohmann::json::parse(run.out.substr(newline + 1));
    EXPECT_EQ(first["name"], "v");
    EXPECT_EQ(first["type"], "System.Version");
    EXPECT_EQ(first["value"], "4.5");
    EXPECT_NE(first["handle"].get<int64_t>(), 0);
    // The handle varies from run to run and is copied from the answer itself. The comparison still
    // covers the whole document, and so shows that a result not kept by a name has no "name"
    // member.
    EXPECT_EQ(second,
              (nlohmann::json{{"type", "System.Int32"}, {"value", "5"}, {"handle", second["handle"]}}));
}

// A class named with its assembly file: fields and properties, static and instance, by-reference parameters
// of methods and constructors, and texts inferred for Object parameters.
TEST(QlnetRun, MembersOfAClassFromAnAssemblyFile) {
    // Quoted because of the blank after the comma: the class and its assembly file must reach the
    // command as one word.
    const std::string widget =
        std::string("\"Runtime.Widget, ") + QL_FIXTURE_DIR + "/private/RuntimeFixture.dll\"";
    // One script covers the instance through $w and the static members through the quoted class
    // name. The dashes given to Split and to the second constructor fill the places of parameters
    // that the method writes.
    auto run = runQlnet({"run", "-"}, "w = new " + widget +
                                          " 3\n"
                                          "set $w Level 9\n"
                                          "get $w Level\n"
                                          "set $w Count 4\n"
                                          "call $w Add 1 2\n"
                                          "call $w Overload 5\n"
                                          "call $w Overload five\n"
                                          "call $w Split ab,cd - 7\n"
                                          "s = new " +
                                          widget +
                                          " ab -\n"
                                          "get " +
                                          widget +
                                          " StaticLevel\n"
                                          "set " +
                                          widget +
                                          " Greeting hi\n"
                                          "get " +
                                          widget +
                                          " Greeting\n"
                                          "call " +
                                          widget +
                                          " Echo 5\n"
                                          "call " +
                                          widget +
                                          " Echo 2.5\n"
                                          "call " +
                                          widget + " Echo $w\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // Lines with set print nothing, so the first 9 is Level read back after it was changed from
    // outside the constructor. Overload answers 1 for 5 and 2 for five, so a number and a word
    // reach different overloads. Split prints just its out lines, where the 7 passed in comes back
    // as 11, and the constructor reports its out parameter below the new object. Echo names the
    // type it received: 5 arrives as Int32, 2.5 as Double and $w as the Widget itself.
    EXPECT_EQ(run.out, "w = Runtime.Widget: Runtime.Widget\n"
                       "System.Int32: 9\n"
                       "System.Int32: 7\n"
                       "System.Int32: 1\n"
                       "System.Int32: 2\n"
                       "out head = System.String: a\n"
                       "out tail = System.Int32: 11\n"
                       "s = Runtime.Widget: Runtime.Widget\n"
                       "out length = System.Int32: 2\n"
                       "System.Int32: 10\n"
                       "System.String: hi\n"
                       "System.String: Int32=5\n"
                       "System.String: Double=2.5\n"
                       "System.String: Widget=Runtime.Widget\n");
}

// The printed text must match exactly, while the error need only contain its fragment.
struct Stop {
    const char* script;
    const char* printed; // standard output up to the failing line
    const char* said;    // on standard error
    int status;          // 1 when the work failed, 2 for a line that is not well formed
};

TEST(QlnetRun, FirstFailingLineEndsTheRunWithItsError) {
    const Stop cases[] = {
        {"call System.Math Max 1 2\ncall System.Int32 Parse oops\ncall System.Math Max 3 4\n",
         "System.Int32: 2\n",
         "qlnet: line 2: System.FormatException: Input string was not in a correct format.\n"
         "    Error calling static method System.Int32.Parse",
         1},
        {"sb = new System.Text.StringBuilder\nclose $sb\ncall $sb ToString\n",
         "sb = System.Text.StringBuilder: \n", "qlnet: line 3: $sb is not defined", 2},
        {"close $nothing\n", "", "qlnet: line 1: $nothing is not defined", 2},
        {"n = call System.Environment GetEnvironmentVariable QL_NEVER_SET_ANYWHERE\nget $n Length\n",
         "n = System.String: null\n", "qlnet: line 2: $n holds null", 1},
        {"# only a comment\n\ncall System.Math Max 1 \"2\n", "", "qlnet: line 3: the quote \" is not closed",
         2},
        {"frobnicate System.Math\n", "", "unknown command 'frobnicate'", 2},
        {"nwe System.Object\n", "", "unknown command 'nwe' (did you mean new?)", 2},
        {"x = set System.Int32 MaxValue 1\n", "", "set has no result to keep", 2},
        {"get System.Int32\n", "", "usage: get TARGET MEMBER", 2},
        {"1x = new System.Object\n", "", "'1x' cannot be a name", 2},
        {"x = new System.Object\nx = new System.Object\n", "x = System.Object: System.Object\n",
         "qlnet: line 2: $x already holds an object; close $x first", 2},
        {"call System.String Concat a\xff\n", "",
         "qlnet: line 1: the line is not UTF-8 text: byte 0xff after 'call System.String Concat a'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto run = runQlnet({"run", "-"}, c.script);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.printed);
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    // A script that cannot be read counts as failed work, so the status is 1 and not 2.
    auto missing = runQlnet({"run", "/nonexistent/script.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read /nonexistent/script.txt"), std::string::npos) << missing.err;
}

// The .NET exception's own text reaches the person running the script.
TEST(QlnetRun, FailingLineShowsTheDotNetException) {
    // The new StringBuilder is empty, so removing one character at position 5 is out of range and
    // .NET throws.
    auto run = runQlnet({"run", "-"}, "sb = new System.Text.StringBuilder\ncall $sb Remove 5 1\n");
    EXPECT_EQ(run.status, 1);
    // Just the start of the message is compared, with the script line in front of it.
    EXPECT_NE(run.err.find("qlnet: line 2: System.ArgumentOutOfRangeException: Index was out of range."),
              std::string::npos)
        << run.err;
    // The script says only $sb, yet the error names System.Text.StringBuilder.Remove, so the
    // reader learns the class behind the name along with the library's answer.
    EXPECT_NE(
        run.err.find("Error calling method System.Text.StringBuilder.Remove (DNInvokeMethod answered 1172"),
        std::string::npos)
        << run.err;
}

} // namespace
