// qlnet call and run with a generic method named with its type arguments: the overloads of the generic
// definitions, closed with them, choose the call; the name reaches the library as written.
#include "QlnetProcess.h"

#include <gtest/gtest.h>

namespace {

using qltest::runQlnet;

// Walks one table of command lines, starts qlnet for each row and compares exit status and output
// with what the row expects. The rows that succeed come first; the refusals after them expect
// status 1 and nothing on standard output. Standard output is compared whole, standard error by
// its ending. Expected names of closed generic types are put together from this tail, because
// qlnet prints their type arguments with the full assembly name even where the command line gave
// the short one.
const std::string kCorlibTail =
    ", mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089";
// Serves as one command-line argument in most rows and as script text in another. The blank after
// the comma is why the script wraps it in quotes.
const std::string kEnumerable = "System.Linq.Enumerable, System.Core";

// Rows fill these members by position, so a new or moved member must be matched in each row of the
// table. The input text goes to standard input and is empty except where the command is "run -".
struct NameCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out;
    std::string err; // what standard error ends with; empty: nothing is checked but the status
};

// The length test has to come first: with a tail longer than the text the unsigned subtraction
// would wrap to a huge position, and compare would throw std::out_of_range. A 3-letter text with a
// 5-letter tail answers false before that happens.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// In the script row the two Add calls print no line, so the output goes from numbers straight to
// copy, and Count answers 2 for the copied 3 and 4. The unbalanced row opens two brackets and
// closes one.
TEST(QlnetGenericMethods, CallsAndRefusals) {
    const std::vector<NameCase> cases = {
        {"assembly-qualified, nested",
         {"call", "Newtonsoft.Json.JsonConvert, Newtonsoft.Json",
          "DeserializeObject[[System.Collections.Generic.Dictionary`2[[System.String, "
          "mscorlib],[System.Int32, "
          "mscorlib]], mscorlib]]",
          "{\"a\":1,\"b\":2}"},
         "",
         0,
         "System.Collections.Generic.Dictionary`2[[System.String" + kCorlibTail + "],[System.Int32" +
             kCorlibTail + "]]: System.Collections.Generic.Dictionary`2[System.String,System.Int32]\n",
         ""},
        {"a full name of mscorlib",
         {"call", "System.Array", "Empty[System.Int32]"},
         "",
         0,
         "System.Int32[]: System.Int32[]\n",
         ""},
        {"no parameters",
         {"call", "System.Activator", "CreateInstance[System.Text.StringBuilder]"},
         "",
         0,
         "System.Text.StringBuilder: \n",
         ""},
        {"an out parameter of the type argument",
         {"call", "System.Enum", "TryParse[System.DayOfWeek]", "Monday", "x"},
         "",
         0,
         "System.Boolean: True\nout result = System.DayOfWeek: Monday\n",
         ""},
        {"in a script, both spellings",
         {"run", "-"},
         "numbers = new \"System.Collections.Generic.List`1[System.Int32]\"\n"
         "call $numbers Add 3\n"
         "call $numbers Add 4\n"
         "copy = call \"" +
             kEnumerable +
             "\" \"ToList[System.Int32]\" $numbers\n"
             "call \"" +
             kEnumerable + "\" \"Count[[System.Int32, mscorlib]]\" $copy\n",
         0,
         "numbers = System.Collections.Generic.List`1[[System.Int32" + kCorlibTail +
             "]]: System.Collections.Generic.List`1[System.Int32]\n"
             "copy = System.Collections.Generic.List`1[[System.Int32" +
             kCorlibTail +
             "]]: System.Collections.Generic.List`1[System.Int32]\n"
             "System.Int32: 2\n",
         ""},
        {"too many type arguments",
         {"call", kEnumerable, "ToList[System.Int32,System.String]", "null"},
         "",
         1,
         "",
         "qlnet: the generic static method System.Linq.Enumerable.ToList takes 1 type argument, not 2\n"},
        {"a type argument that does not resolve",
         {"call", kEnumerable, "ToList[No.Such.Type]", "null"},
         "",
         1,
         "",
         "qlnet: the type argument No.Such.Type of static method System.Linq.Enumerable.ToList does not "
         "resolve\n"},
        {"an assembly that does not load",
         {"call", kEnumerable, "ToList[[No.Type, NoSuchAssembly]]", "null"},
         "",
         1,
         "",
         "qlnet: the type argument No.Type, NoSuchAssembly of static method System.Linq.Enumerable.ToList "
         "does "
         "not resolve\n"},
        {"unbalanced",
         {"call", kEnumerable, "ToList[[System.Int32]", "null"},
         "",
         1,
         "",
         "qlnet: the brackets of ToList[[System.Int32] do not match\n"},
        {"empty",
         {"call", kEnumerable, "ToList[]", "null"},
         "",
         1,
         "",
         "qlnet: an empty type argument in ToList[]\n"},
        {"text after the brackets",
         {"call", kEnumerable, "ToList[System.Int32]s", "null"},
         "",
         1,
         "",
         "qlnet: text after the type arguments of ToList[System.Int32]s\n"},
        {"no generic method of that name",
         {"call", "System.Math", "Max[System.Int32]", "1", "2"},
         "",
         1,
         "",
         "qlnet: there is no generic static method System.Math.Max\n"},
        {"a violated constraint",
         {"call", "System.Enum", "TryParse[System.String]", "x", "y"},
         "",
         1,
         "",
         "<b>System.ArgumentException</b>\n"},
    };
    for (const NameCase& c : cases) {
        // The rows share the same assertions, so this name is what tells which of them failed.
        SCOPED_TRACE(c.name);
        const auto run = runQlnet(c.arguments, c.input);
        // EXPECT lets the loop go on: after a wrong status the output is still compared and the
        // later rows still run.
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.out, c.out);
        // A row with an empty tail does not demand an empty standard error; where a tail is given,
        // text ahead of it is allowed.
        if (!c.err.empty()) {
            EXPECT_TRUE(endsWith(run.err, c.err)) << run.err;
        }
    }
}

} // namespace
