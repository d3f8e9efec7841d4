// The browsing commands of qlnet, run as a person or a script would run them.
#include "QlnetProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qltest::runQlnet;

// Given as a path, while the library assemblies in these tests are given by simple name; the
// commands must accept both.
const std::string kBrowseFixture = std::string(QL_FIXTURE_DIR) + "/private/BrowseFixture.dll";

// The lines of one section of `members` text ("methods (3)" up to the blank line), without their indent.
std::vector<std::string> section(const std::string& out, const std::string& title) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        // The title must stand at the start of the line and be followed by a space and a
        // parenthesis, so "methods" finds "methods (3)" but not an indented member of that name.
        if (line.rfind(title + " (", 0) == 0) {
            inside = true;
            continue;
        }
        // The blank line ends the section. A section that is absent, or is last without a blank
        // line after it, simply runs out of input.
        if (inside && line.empty()) break;
        // Removes the indent of four characters. An entry is expected to have at least that many,
        // since substr throws when the start lies past the end.
        if (inside) lines.push_back(line.substr(4));
    }
    return lines;
}

// Collects headings in the order printed: lines that aren't indented and contain " (", cut before
// it, so "methods (3)" gives "methods". Member lines begin with a space and are passed over even
// though many hold parentheses.
std::vector<std::string> sectionTitles(const std::string& out) {
    std::vector<std::string> titles;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != ' ' && line.find(" (") != std::string::npos)
            titles.push_back(line.substr(0, line.find(" (")));
    return titles;
}

TEST(QlnetBrowse, ClassesOfSystemXmlByItsSimpleName) {
    auto listed = runQlnet({"classes", "System.Xml", "--json"});
    // Stops here on failure, because parsing output that is not JSON would throw and hide the
    // error text.
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto document = nlohmann::json::parse(listed.out);
    EXPECT_EQ(document["assembly"],
              "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    bool found = false;
    for (const auto& ns : document["namespaces"])
        if (ns["namespace"] == "System.Xml")
            for (const auto& c : ns["classes"])
                if (c["name"] == "XmlDocument") {
                    // Recorded separately because the check inside the loops never runs when the
                    // class is absent; without the flag a missing XmlDocument would pass
                    // unnoticed.
                    found = true;
                    EXPECT_EQ(c["kinds"], nlohmann::json({"creatable", "default-constructor"}));
                }
    EXPECT_TRUE(found);
    // The filtered listing must hold an interface and leave out the class found above, which shows
    // that the filter both keeps and removes.
    auto interfaces = runQlnet({"classes", "System.Xml", "--flags", "2"});
    EXPECT_NE(interfaces.out.find("    IXmlLineInfo  (interface)\n"), std::string::npos) << interfaces.out;
    EXPECT_EQ(interfaces.out.find("XmlDocument"), std::string::npos);
}

TEST(QlnetBrowse, MembersOfSystemString) {
    auto listed = runQlnet({"members", "mscorlib", "System.String", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto document = nlohmann::json::parse(listed.out);
    // Concat has several overloads, so the loop looks for at least one entry that is static rather
    // than testing the first of that name.
    bool concat = false;
    for (const auto& m : document["methods"])
        if (m["name"] == "Concat" && m["static"] == true) concat = true;
    EXPECT_TRUE(concat);
    bool length = false;
    // Comparing the whole list means that Length must be readable and nothing more; a write kind
    // beside it would fail.
    for (const auto& p : document["properties"])
        if (p["name"] == "Length") length = p["kinds"] == nlohmann::json({"read"});
    EXPECT_TRUE(length);
    // The enum key is present with null for a class that is not an enumeration.
    EXPECT_TRUE(document["enum"].is_null());

    auto enumeration = runQlnet({"members", "mscorlib", "System.DayOfWeek"});
    EXPECT_NE(enumeration.out.find("    Saturday = 6\n"), std::string::npos) << enumeration.out;
    auto missing = runQlnet({"members", "mscorlib", "System.NoSuchType"});
    EXPECT_NE(missing.status, 0);
    // The error has two parts, checked separately: the plain sentence for the user, and the entry
    // point that refused together with its code.
    EXPECT_NE(missing.err.find("qlnet: there is no class System.NoSuchType in mscorlib"), std::string::npos)
        << missing.err;
    EXPECT_NE(
        missing.err.find("DNListMethodsInClass answered 6: listing the constructors or methods of a class "
                         "failed"),
        std::string::npos)
        << missing.err;
}

TEST(QlnetBrowse, MembersGroupedByKindSortedAndWithoutAccessors) {
    auto listed = runQlnet({"members", kBrowseFixture, "Browse.Members"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Compares the whole list, so a section that is missing, added or out of order fails.
    EXPECT_EQ(sectionTitles(listed.out),
              (std::vector<std::string>{"constructors", "methods", "properties", "fields", "events"}));
    const auto methods = section(listed.out, "methods");
    // The comparator rebuilds the sort key from the printed line. For "static Int32 Foo(Int32 i)"
    // the search for a space starts at 7, past "static ", and finds the one after Int32; the rest
    // is cut at the parenthesis and lowered to "foo". Without static the search starts at 0. The
    // return type must hold no space, or the key would start inside it.
    EXPECT_TRUE(std::is_sorted(methods.begin(), methods.end(),
                               [](const std::string& a, const std::string& b) {
                                   auto name = [](const std::string& line) {
                                       std::string n = line.substr(
                                           line.find(' ', line.rfind("static ", 0) == 0 ? 7 : 0) + 1);
                                       n = n.substr(0, n.find('('));
                                       // Case is ignored in the text form. The cast to unsigned
                                       // char is needed because tolower is undefined for negative
                                       // values.
                                       for (auto& c : n)
                                           c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                                       return n;
                                   };
                                   return name(a) < name(b);
                               }))
        << listed.out;
    // The indexer's accessors stand as the indexer; the fields have their own section.
    for (const auto& m : methods)
        EXPECT_EQ(m.find("_Item"), std::string::npos) << m;
    const auto properties = section(listed.out, "properties");
    // An indexer is printed as a property named Item with its index parameter in brackets.
    EXPECT_NE(std::find(properties.begin(), properties.end(), "Int32 Item[Int32 i]  {read, write}"),
              properties.end())
        << listed.out;
    const auto fields = section(listed.out, "fields");
    EXPECT_NE(std::find(fields.begin(), fields.end(), "Int32 StaticField  {read, write, static}"),
              fields.end())
        << listed.out;
    // In the text form a generic parameter type appears in its short C# form, unlike the runtime
    // name the JSON test expects.
    EXPECT_NE(std::find(methods.begin(), methods.end(), "Void TakesGeneric(Generic<Int32> closed)"),
              methods.end())
        << listed.out;

    // With --all the accessors hidden above come back as ordinary methods.
    auto all = runQlnet({"members", kBrowseFixture, "Browse.Members", "--all"});
    ASSERT_EQ(all.status, 0) << all.err;
    const auto allMethods = section(all.out, "methods");
    EXPECT_NE(std::find(allMethods.begin(), allMethods.end(), "Int32 get_Item(Int32 i)"), allMethods.end());
    EXPECT_NE(std::find(allMethods.begin(), allMethods.end(), "Void set_Item(Int32 i, Int32 value)"),
              allMethods.end());
}

TEST(QlnetBrowse, MembersJsonKeepsRuntimeNamesAndSplitsFields) {
    auto listed = runQlnet({"members", kBrowseFixture, "Browse.Members", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto document = nlohmann::json::parse(listed.out);
    // Bit 4 of the flags tells fields from properties here: it must be clear in each property and
    // set in each field, so neither list may hold an entry of the other.
    for (const auto& p : document["properties"])
        EXPECT_EQ(p["flags"].get<int>() & 4, 0) << p.dump();
    for (const auto& f : document["fields"])
        EXPECT_NE(f["flags"].get<int>() & 4, 0) << f.dump();
    EXPECT_EQ(document["fields"].size(), 6u);
    // Must stop the test when the count is wrong, since the lines below read element 0.
    ASSERT_EQ(document["indexers"].size(), 1u);
    EXPECT_EQ(document["indexers"][0]["name"], "Item");
    EXPECT_EQ(document["indexers"][0]["kinds"], nlohmann::json({"read", "write"}));
    for (const auto& m : document["methods"]) {
        if (m["name"] != "TakesGeneric") continue;
        const std::string type = m["parameters"][0]["type"]["name"];
        // Only the start is compared; the version and key of mscorlib follow inside the brackets.
        EXPECT_EQ(type.rfind("Browse.Generic`1[[System.Int32, mscorlib", 0), 0u) << type;
    }
    std::vector<std::string> names;
    for (const auto& m : document["methods"])
        names.push_back(m["name"]);
    // The JSON names are ordered by plain string comparison, in which capitals come before small
    // letters, whereas the text form ignores case.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << listed.out;
}

// Runs the same command without and with --all. The field value__, which holds an enumeration's
// number, must be absent the first time and present the second, so the expected result is simply
// the flag itself.
TEST(QlnetBrowse, EnumerationValueFieldOnlyWithAll) {
    for (const bool all : {false, true}) {
        SCOPED_TRACE(all);
        std::vector<std::string> words{"members", "mscorlib", "System.DayOfWeek", "--json"};
        if (all) words.push_back("--all");
        auto listed = runQlnet(words);
        ASSERT_EQ(listed.status, 0) << listed.err;
        bool valueField = false;
        const auto document = nlohmann::json::parse(listed.out);
        // Gathers over all fields, so a match is kept whatever comes after it.
        for (const auto& f : document["fields"])
            valueField = valueField || f["name"] == "value__";
        EXPECT_EQ(valueField, all);
    }
}

// Each case names a command and one whole line it must print, indent included. Names are given in
// runtime form, such as List`1[[System.Int32]], and come out as C# writes them,
// List<System.Int32>. Headings keep the namespace while member lines drop it. With --full the
// runtime form is kept, with assembly names for the type arguments.
TEST(QlnetBrowse, GenericNamesAsCSharpWritesThemOrInFull) {
    struct Case {
        std::vector<std::string> words;
        std::string line; // a whole line of the output
    };
    const Case cases[] = {
        {{"members", "mscorlib", "System.Collections.Generic.List`1[[System.Int32]]"},
         "System.Collections.Generic.List<System.Int32>"},
        {{"members", "mscorlib", "System.Collections.Generic.List`1[[System.Int32]]"},
         "    List(IEnumerable<Int32> collection)"},
        // A type nested in a generic one takes its arguments from the outer level.
        {{"members", "mscorlib", "System.Collections.Generic.List`1[[System.Int32]]"},
         "    List<Int32>.Enumerator GetEnumerator()"},
        {{"members", "mscorlib", "System.Collections.Generic.Dictionary`2[[System.String],[System.Int32]]"},
         "    Dictionary<String, Int32>.KeyCollection Keys  {read}"},
        {{"members", "mscorlib", "System.Collections.Generic.List`1[[System.Int32]]"},
         "    Int32[] ToArray()"},
        {{"members", kBrowseFixture, "Browse.Outer+Inner"}, "Browse.Outer.Inner"},
        // A generic type definition, as typeof writes it.
        {{"members", "mscorlib", "System.Collections.Generic.Dictionary`2"},
         "System.Collections.Generic.Dictionary<,>"},
        {{"class", "mscorlib", "System.Collections.Generic.List`1[System.String]"},
         "System.Collections.Generic.List<System.String>"},
        {{"members", "mscorlib", "System.Collections.Generic.List`1[[System.Int32]]", "--full"},
         "    List`1(System.Collections.Generic.IEnumerable`1[[System.Int32, mscorlib, Version=4.0.0.0, "
         "Culture=neutral, PublicKeyToken=b77a5c561934e089]] collection)"},
        {{"class", "mscorlib", "System.Collections.Generic.List`1[System.String]", "--full"},
         "System.Collections.Generic.List`1[[System.String, mscorlib, Version=4.0.0.0, Culture=neutral, "
         "PublicKeyToken=b77a5c561934e089]]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto run = runQlnet(c.words);
        ASSERT_EQ(run.status, 0) << run.err;
        // The line breaks on both sides make the search match a whole line only. The one added
        // before the output lets the very first line match too, where headings such as
        // Browse.Outer.Inner may stand.
        EXPECT_NE(("\n" + run.out).find("\n" + c.line + "\n"), std::string::npos) << run.out;
    }
}

TEST(QlnetBrowse, ReferencesCarryThePathEachWasLoadedFrom) {
    auto listed = runQlnet({"refs", "System", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto references = nlohmann::json::parse(listed.out)["references"];
    // Guards against an empty or cut list, over which the loop below would pass without checking
    // anything.
    ASSERT_GE(references.size(), 3u);
    for (const auto& r : references) {
        SCOPED_TRACE(r.dump());
        // A null path would make the conversion to a string throw, so the test stops with the
        // reference named in the trace instead.
        ASSERT_TRUE(r["path"].is_string());
        const std::filesystem::path path = r["path"].get<std::string>();
        EXPECT_TRUE(std::filesystem::exists(path));
        const std::string simpleName =
            r["name"].get<std::string>().substr(0, r["name"].get<std::string>().find(','));
        EXPECT_EQ(path.filename(), simpleName + ".dll");
    }
    // A reference outside the cache, beside the file that references it; and the text form.
    auto server = runQlnet({"refs", std::string(QL_FIXTURE_DIR) + "/private/RemotingServer.exe"});
    ASSERT_EQ(server.status, 0) << server.err;
    // The text form puts the path on its own indented line below the name. Searching for both
    // together ties this path to this reference.
    EXPECT_NE(server.out.find("RemotingShared, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null\n    " +
                              std::string(QL_FIXTURE_DIR) + "/private/RemotingShared.dll\n"),
              std::string::npos)
        << server.out;
    // The location of mscorlib depends on the machine, so only the slash that starts an absolute
    // path is expected.
    EXPECT_NE(
        server.out.find("mscorlib, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089\n    /"),
        std::string::npos)
        << server.out;
}

} // namespace
