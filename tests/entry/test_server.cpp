#include "LibraryFixture.h"

#include <gtest/gtest.h>
#include <regex>

namespace {

TEST(Server, VersionIsFourDottedNumbersAndFreesToNull) {
    const auto& table = qltest::defaultTable();
    char16_t* version = nullptr;
    ASSERT_EQ(table.DNGetCLRVersion(&version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(std::regex_match(qltest::u8(version), std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << qltest::u8(version);
    EXPECT_EQ(table.DNFreeCLRVersion(&version), 0);
    EXPECT_EQ(version, nullptr);
    EXPECT_EQ(table.DNFreeCLRVersion(&version), 0);
}

} // namespace
