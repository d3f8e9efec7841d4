// The browsing commands of qlnet, run as a person or a script would run them.
#include "QlnetProcess.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using qltest::runQlnet;

TEST(QlnetBrowse, ClassesOfSystemXmlByItsSimpleName) {
    auto listed = runQlnet({"classes", "System.Xml", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto document = nlohmann::json::parse(listed.out);
    EXPECT_EQ(document["assembly"],
              "System.Xml, Version=4.0.0.0, Culture=neutral, PublicKeyToken=b77a5c561934e089");
    bool found = false;
    for (const auto& ns : document["namespaces"])
        if (ns["namespace"] == "System.Xml")
            for (const auto& c : ns["classes"])
                if (c["name"] == "XmlDocument") {
                    found = true;
                    EXPECT_EQ(c["kinds"], nlohmann::json({"creatable", "default-constructor"}));
                }
    EXPECT_TRUE(found);
    auto interfaces = runQlnet({"classes", "System.Xml", "--flags", "2"});
    EXPECT_NE(interfaces.out.find("    IXmlLineInfo  (interface)\n"), std::string::npos) << interfaces.out;
    EXPECT_EQ(interfaces.out.find("XmlDocument"), std::string::npos);
}

TEST(QlnetBrowse, MembersOfSystemString) {
    auto listed = runQlnet({"members", "mscorlib", "System.String", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    auto document = nlohmann::json::parse(listed.out);
    bool concat = false;
    for (const auto& m : document["methods"])
        if (m["name"] == "Concat" && m["static"] == true) concat = true;
    EXPECT_TRUE(concat);
    bool length = false;
    for (const auto& p : document["properties"])
        if (p["name"] == "Length") length = p["kinds"] == nlohmann::json({"read"});
    EXPECT_TRUE(length);
    EXPECT_TRUE(document["enum"].is_null());

    auto enumeration = runQlnet({"members", "mscorlib", "System.DayOfWeek"});
    EXPECT_NE(enumeration.out.find("    Saturday = 6\n"), std::string::npos) << enumeration.out;
    auto missing = runQlnet({"members", "mscorlib", "System.NoSuchType"});
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find("qlnet: there is no class System.NoSuchType in mscorlib"), std::string::npos)
        << missing.err;
    EXPECT_NE(
        missing.err.find("DNListMethodsInClass answered 6: listing the constructors or methods of a class "
                         "failed"),
        std::string::npos)
        << missing.err;
}

} // namespace
