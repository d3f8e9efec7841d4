// qlnet convert with arrays and clusters: the host bytes each layout makes, the .NET array the library
// builds from them, the way back, and the errors a person gets for values that do not fit the type.
#include "QlnetProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
using qltest::runQlnet;

std::string joined(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& w : words)
        line += w + " ";
    return line;
}

struct Printed {
    std::vector<std::string> arguments;
    std::string out;
};

TEST(QlnetConvert, PrintsBothSidesOfEachLayout) {
    const Printed cases[] = {
        // Scalars keep their text form.
        {{"convert", "int32", "5"},
         "host int32 (code 3): 05 00 00 00\n.NET System.Int32: 5\nback to host: 05 00 00 00 (5)\n"},
        // Rank 1: the size, padding to the doubles' alignment, the elements.
        {{"convert", "double[]", "[1,2.5,3]"},
         "host double[] (code 64): <03 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 04 40 "
         "00 00 "
         "00 00 00 00 08 40>\n"
         ".NET System.Double[]: [\"1\",\"2.5\",\"3\"]\n"
         "back to host: <03 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 04 40 00 00 00 00 "
         "00 00 "
         "08 40> ([1.0,2.5,3.0])\n"},
        // Rank 2 in storage order: element [i,j] is 3i + j.
        {{"convert", "int32[2,3]", "[[0,1,2],[3,4,5]]"},
         "host int32[2,3] (code 64): <02 00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 "
         "00 04 00 "
         "00 00 05 00 00 00>\n"
         ".NET System.Int32[,]: [[\"0\",\"1\",\"2\"],[\"3\",\"4\",\"5\"]]\n"
         "back to host: <02 00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 "
         "05 00 "
         "00 00> ([[0,1,2],[3,4,5]])\n"},
        // A view goes in as sizes and byte distances over the elements and comes back as a handle.
        {{"convert", "int32[,]", "[[0,1,2],[3,4,5]]", "--view"},
         "host int32[,] (code 64, view): <view sizes 2 3, distances 12 4: 00 00 00 00 01 00 00 00 02 00 00 "
         "00 03 00 "
         "00 00 04 00 00 00 05 00 00 00>\n"
         ".NET System.Int32[,]: [[\"0\",\"1\",\"2\"],[\"3\",\"4\",\"5\"]]\n"
         "back to host: <02 00 00 00 03 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 "
         "05 00 "
         "00 00> ([[0,1,2],[3,4,5]])\n"},
        // One new string handle per element.
        {{"convert", "string[]", "[\"a\",\"bc\"]"},
         "host string[] (code 64): <02 00 00 00 00 00 00 00 <01 00 00 00 61> <02 00 00 00 62 63>>\n"
         ".NET System.String[]: [\"a\",\"bc\"]\n"
         "back to host: <02 00 00 00 00 00 00 00 <01 00 00 00 61> <02 00 00 00 62 63>> ([\"a\",\"bc\"])\n"},
        // Requested as Object[]: boxed doubles, written back element by element.
        {{"convert", "double[]", "[1,2.5]", "--as", "System.Object[]"},
         "host double[] (code 64): <02 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 04 "
         "40>\n"
         ".NET System.Object[]: [\"1\",\"2.5\"]\n"
         "back to host: <02 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f 00 00 00 00 00 00 04 40> "
         "([1.0,2.5])\n"},
        // Host 16-bit integers asked for as Int32[]: converted, not block-copied.
        {{"convert", "int16[]", "[1,-2]", "--as", "System.Int32[]"},
         "host int16[] (code 64): <02 00 00 00 01 00 fe ff>\n"
         ".NET System.Int32[]: [\"1\",\"-2\"]\n"
         "back to host: <02 00 00 00 01 00 fe ff> ([1,-2])\n"},
        // Natural rule: the string handle after the int32 is aligned to its size.
        {{"convert", "cluster(int32,string,double)", "[5,\"x\",2.5]"},
         "host cluster(int32,string,double) (code 80): 05 00 00 00 00 00 00 00 <01 00 00 00 78> 00 00 00 00 "
         "00 00 "
         "04 40\n"
         ".NET System.Object[]: [\"5\",\"x\",\"2.5\"]\n"
         "back to host: 05 00 00 00 00 00 00 00 <01 00 00 00 78> 00 00 00 00 00 00 04 40 ([5,\"x\",2.5])\n"},
        {{"convert", "cluster(int8,double)", "[1,2]", "--packed"},
         "host cluster(int8,double) (code 80): 01 00 00 00 00 00 00 00 40\n"
         ".NET System.Object[]: [\"1\",\"2\"]\n"
         "back to host: 01 00 00 00 00 00 00 00 40 ([1,2.0])\n"},
        // Nesting: an array inside a cluster, arrays of arrays.
        {{"convert", "cluster(int32,double[])", "[5,[1,2]]"},
         "host cluster(int32,double[]) (code 80): 05 00 00 00 00 00 00 00 <02 00 00 00 00 00 00 00 00 00 00 "
         "00 00 00 "
         "f0 3f 00 00 00 00 00 00 00 40>\n"
         ".NET System.Object[]: [\"5\",\"System.Double[]\"]\n"
         "back to host: 05 00 00 00 00 00 00 00 <02 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f 00 00 00 00 "
         "00 00 "
         "00 40> ([5,[1.0,2.0]])\n"},
        {{"convert", "int8[][2]", "[[1],[2,3]]"},
         "host int8[][2] (code 64): <02 00 00 00 00 00 00 00 <01 00 00 00 01> <02 00 00 00 02 03>>\n"
         ".NET System.SByte[][]: [\"System.SByte[]\",\"System.SByte[]\"]\n"
         "back to host: <02 00 00 00 00 00 00 00 <01 00 00 00 01> <02 00 00 00 02 03>> ([[1],[2,3]])\n"},
        // A null handle of rank 2: both lengths 0, elements of Object; written back as a real empty block.
        {{"convert", "int32[,]", "null"},
         "host int32[,] (code 64): null\n.NET System.Object[,]: []\n"
         "back to host: <00 00 00 00 00 00 00 00> ([])\n"},
        // Booleans go element by element: the byte 2 reads as false.
        {{"convert", "bool[]", "[true,false,2]"},
         "host bool[] (code 64): <03 00 00 00 01 00 02>\n.NET System.Boolean[]: "
         "[\"True\",\"False\",\"False\"]\n"
         "back to host: <03 00 00 00 01 00 00> ([true,false,false])\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        auto run = runQlnet(c.arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(QlnetConvert, JsonCarriesValuesAsJson) {
    const json value = json::parse(R"([[[1,2],[3,4]],[[5,6],[7,8]]])");
    for (const char* view : {"", "--view"}) {
        SCOPED_TRACE(view);
        std::vector<std::string> arguments{"convert", "int32[2,2,2]", value.dump(), "--json"};
        if (*view) arguments.push_back(view);
        auto run = runQlnet(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const json document = json::parse(run.out);
        EXPECT_EQ(document["hostType"], "int32[2,2,2]");
        EXPECT_EQ(document["typeCode"], 64);
        EXPECT_EQ(document["dotnetType"], "System.Int32[,,]");
        EXPECT_EQ(document["dotnetTypeSource"], "runtime");
        EXPECT_EQ(document["dotnetValue"], json::parse(R"([[["1","2"],["3","4"]],[["5","6"],["7","8"]]])"));
        EXPECT_EQ(document["hostValueOut"], value);
        EXPECT_EQ(document["hostBytesOut"], "<02 00 00 00 02 00 00 00 02 00 00 00 01 00 00 00 02 00 00 00 03 "
                                            "00 00 00 04 00 00 00 05 00 00 00 "
                                            "06 00 00 00 07 00 00 00 08 00 00 00>");
        EXPECT_EQ(
            document["hostBytesIn"].get<std::string>().rfind("<view sizes 2 2 2, distances 16 8 4:", 0) == 0,
            *view != 0);
    }

    // Every scalar kind as an element, each read back as it was written.
    const json mixed = json::parse(R"([-8,65535,1.5,true,"t\u00e9xt","2004-01-01T00:00:00.5Z",[]])");
    auto run = runQlnet(
        {"convert", "cluster(int8,uint16,single,bool,string,timestamp,uint64[])", mixed.dump(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json document = json::parse(run.out);
    EXPECT_EQ(document["typeCode"], 80);
    EXPECT_EQ(document["hostValueOut"], mixed);
    EXPECT_EQ(document["dotnetValue"][0], "-8");
    EXPECT_EQ(document["dotnetValue"][6], "System.Object[]"); // an empty array has no first element to go by
}

TEST(QlnetConvert, ValuesThatDoNotFitTheTypeFailWithExitCode1) {
    struct Failure {
        std::vector<std::string> arguments;
        std::string says;
    };
    const Failure cases[] = {
        {{"convert", "double[]", "[1,2"}, "the value is not JSON"},
        {{"convert", "int32[,]", "[1,2]"}, "value[0]: a rank-2 array is written as 2 levels of lists"},
        {{"convert", "int32[]", "[[1]]"}, "value[0]: a JSON number is expected"},
        {{"convert", "int32[2,3]", "[[0,1,2]]"}, "value: dimension 0 is 1 long; the type says 2"},
        {{"convert", "int32[,]", "[[1,2],[3]]"}, "value[1]: a list of 1 where dimension 1 has 2 elements"},
        {{"convert", "int8[]", "[300]"}, "value[0]: '300' is not a value of this integer type"},
        {{"convert", "cluster(int32,string)", "[1]"},
         "a cluster of 2 elements is written as a list of 2 values"},
        {{"convert", "cluster(int32,string)", "[1,2]"}, "value[1]: a JSON string is expected"},
        {{"convert", "cluster(int32", "[1]"}, "host type 'cluster(int32' at position 13: expected ')'"},
        {{"convert", "float[]", "[1]"}, "'float' is not a host type"},
        {{"convert", "int32[2,]", "[]"}, "a dimension size must be a whole number"},
        {{"convert", "substring[]", "[\"a\"]"}, "sub-strings cannot be array elements"},
        {{"convert", "cluster(int32)", "[1]", "--view"}, "--view needs an array type"},
        {{"convert", "int32", "5", "--view"}, "--view needs an array type"},
        // The library's own refusal: a requested type that does not exist.
        {{"convert", "double[]", "[1]", "--as", "System.NoSuchType"},
         "qlnet: there is no class System.NoSuchType in mscorlib"},
        {{"convert", "int32", "5", "--as", "System.UriKind"},
         "qlnet: System.UriKind is not in mscorlib; it is in System: `qlnet convert … --as System.UriKind "
         "--assembly "
         "System`\n    DNConvertToDNType answered 4: the type is not in the named assembly\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.arguments));
        auto run = runQlnet(c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

} // namespace
