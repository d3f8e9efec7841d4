// A class in either spelling, "TYPE, ASM" or ASM TYPE, and without its assembly: looked up in mscorlib,
// then in the loaded assemblies and the cache, used when exactly one has it.
#include "QlnetProcess.h"

#include <gtest/gtest.h>

namespace {

using qltest::expectPrinted;
using qltest::runQlnet;

struct Case {
    std::vector<std::string> arguments;
    std::string printed;
};

TEST(QlnetTypeNames, EitherSpellingAndNoAssemblyAtAll) {
    const Case cases[] = {
        {{"new", "System.Uri", "http://example.org/"}, "System.Uri: http://example.org/\n"},
        {{"new", "System.Uri, System", "http://example.org/"}, "System.Uri: http://example.org/\n"},
        {{"new", "System", "System.Uri", "http://example.org/"}, "System.Uri: http://example.org/\n"},
        {{"call", "System", "System.Uri", "EscapeDataString", "a b"}, "System.String: a%20b\n"},
        {{"call", "System.Uri", "EscapeDataString", "a b"}, "System.String: a%20b\n"},
        {{"get", "System", "System.Uri", "SchemeDelimiter"}, "System.String: ://\n"},
        {{"get", "System.Uri", "SchemeDelimiter"}, "System.String: ://\n"},
        {{"new", "System.Xml.XmlDocument"}, "System.Xml.XmlDocument: System.Xml.XmlDocument\n"},
        // mscorlib first: a word that names no assembly is a class, however the next word reads.
        {{"new", "System.Text.StringBuilder", "System"}, "System.Text.StringBuilder: System\n"},
    };
    for (const auto& c : cases)
        expectPrinted(c.arguments, c.printed);

    // The browsing commands take the class in one word too.
    const auto asm_type = runQlnet({"class", "System", "System.Uri"});
    ASSERT_EQ(asm_type.status, 0) << asm_type.err;
    for (const auto& one : {"System.Uri, System", "System.Uri"}) {
        auto run = runQlnet({"class", one});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, asm_type.out);
    }
    // Scripts and watch take ASM TYPE as well.
    auto script =
        runQlnet({"run", "-"}, "u = new System System.Uri http://example.org/a\nget $u AbsolutePath\n");
    EXPECT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.out, "u = System.Uri: http://example.org/a\nSystem.String: /a\n");
    auto watched = runQlnet({"watch", "System", "System.Timers.Timer", "Elapsed", "--set", "Interval=20",
                             "--set", "Enabled=true", "--count", "1"});
    EXPECT_EQ(watched.status, 0) << watched.err;
    EXPECT_NE(watched.out.find(" Elapsed(System.Timers.Timer: "), std::string::npos) << watched.out;

    auto members = runQlnet({"members", "System.Uri", "--json"});
    EXPECT_EQ(members.status, 0) << members.err;
    EXPECT_NE(members.out.find("\"EscapeDataString\""), std::string::npos);
}

TEST(QlnetTypeNames, WordsThatDoNotFitTheCommand) {
    struct Said {
        std::vector<std::string> arguments;
        int status;
        std::string said;
    };
    const Said cases[] = {
        {{"get", "System", "System.Uri"},
         2,
         "get TARGET MEMBER, with \"System.Uri, System\" as TARGET, takes 1 word"},
        {{"get", "System.Int32", "MaxValue", "extra"}, 2, "'extra' is one word too many"},
        {{"set", "System", "System.Uri", "SchemeDelimiter"}, 2, "takes 2 words after it"},
        {{"new", ", System"}, 2, "no class name in ', System'"},
        {{"new", "System.\xffUri"}, 2, "the class name is not UTF-8 text: byte 0xff after 'System.'"},
        {{"call", "System.String", "Concat", "a", "b\xc3"},
         2,
         "argument 2 is not UTF-8 text: byte 0xc3 after 'b'"},
        {{"get", "System.Int32", "Max\xff"}, 2, "the member name is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        auto run = runQlnet(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// Two loaded assemblies outside the cache with a class of the same name: found while one is loaded,
// ambiguous (exit 2, both listed) once both are.
TEST(QlnetTypeNames, LoadedAssembliesAreSearchedAndSeveralMatchesAreListed) {
    const std::string a = std::string(QL_QLNET_FIXTURE_DIR) + "/TwinA.dll",
                      b = std::string(QL_QLNET_FIXTURE_DIR) + "/TwinB.dll";
    auto run = runQlnet({"run", "-"}, "new \"Twins.OnlyA, " + a + "\"\nnew Twins.Same\nnew \"Twins.Same, " +
                                          b + "\"\nnew Twins.Same\n");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "Twins.OnlyA: Twins.OnlyA\nTwins.Same: Twins.Same\nTwins.Same: Twins.Same\n");
    EXPECT_NE(run.err.find("qlnet: line 4: Twins.Same is a class of 2 assemblies; name the one you mean:\n"
                           "        Twins.Same, " +
                           a + "\n        Twins.Same, " + b + "\n"),
              std::string::npos)
        << run.err;

    // ASM TYPE with a file for ASM.
    run = runQlnet({"new", a, "Twins.OnlyA"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Twins.OnlyA: Twins.OnlyA\n");
}

} // namespace
