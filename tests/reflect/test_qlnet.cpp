// The browsing commands of qlnet, run as a person or a script would run them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

std::string run(const std::string& arguments, int& status) {
    // Standard error is merged into the output so that tests can search the failure messages. It
    // also means that anything printed there during a --json run would break the parsing.
    std::string command = std::string(QL_QLNET) + " " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the shell cannot be started, status keeps the caller's value, which is why the tests
    // begin with -1.
    if (!pipe) return output;
    std::array<char, 4096> buffer;
    // fread answers 0 at the end of the output, which ends the loop. The bytes are appended by
    // count because the buffer has no terminator.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    // pclose waits for the command and gives its wait status, not the bare exit code, so callers
    // compare it only with zero.
    status = ::pclose(pipe);
    return output;
}

TEST(Qlnet, ClassesOfSystemXmlByItsSimpleName) {
    int status = -1;
    auto document = nlohmann::json::parse(run("classes System.Xml --json", status));
    ASSERT_EQ(status, 0);
    EXPECT_EQ(document["assembly"],
              "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    bool found = false;
    for (const auto& ns : document["namespaces"])
        if (ns["namespace"] == "System.Xml")
            for (const auto& c : ns["classes"])
                if (c["name"] == "XmlDocument") {
                    found = true;
                    // Arrays compare element by element, so the order of the kinds matters and an
                    // extra kind would fail.
                    EXPECT_EQ(c["kinds"], nlohmann::json({"creatable", "default-constructor"}));
                }
    EXPECT_TRUE(found);
    // Flag 2 narrows the listing to interfaces: IXmlLineInfo stays and the class XmlDocument
    // disappears.
    std::string text = run("classes System.Xml --flags 2", status);
    EXPECT_NE(text.find("    IXmlLineInfo  (interface)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("XmlDocument"), std::string::npos);
}

TEST(Qlnet, MembersOfSystemString) {
    int status = -1;
    auto document = nlohmann::json::parse(run("members mscorlib System.String --json", status));
    ASSERT_EQ(status, 0);
    bool concat = false;
    // Concat is overloaded, so it is enough that one of the entries is static.
    for (const auto& m : document["methods"])
        if (m["name"] == "Concat" && m["static"] == true) concat = true;
    EXPECT_TRUE(concat);
    bool length = false;
    // Holds only if Length is listed with read as its sole kind; a missing property leaves the
    // variable false.
    for (const auto& p : document["properties"])
        if (p["name"] == "Length") length = p["kinds"] == nlohmann::json({"read"});
    EXPECT_TRUE(length);
    EXPECT_TRUE(document["enum"].is_null());

    std::string text = run("members mscorlib System.DayOfWeek", status);
    EXPECT_NE(text.find("    Saturday = 6\n"), std::string::npos) << text;
    text = run("members mscorlib System.NoSuchType", status);
    EXPECT_NE(status, 0);
    // 6 is the fixed failure code of the method listing, passed on in the message.
    EXPECT_NE(text.find("failed with code 6"), std::string::npos) << text;
}

} // namespace
