// qlnet find: classes by simple name, full name or pattern across the cache and the loaded assemblies, from
// an index kept under the user's cache directory that is read back while the cache is unchanged.
#include "QlnetProcess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using qltest::linesOf;
using qltest::runQlnet;
namespace fs = std::filesystem;

// A cache directory of the test's own, as XDG_CACHE_HOME for the runs it makes.
class OwnCacheDirectory {
  public:
    OwnCacheDirectory() {
        std::string pattern = (fs::temp_directory_path() / "qlnet-cache-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        const char* before = std::getenv("XDG_CACHE_HOME");
        if (before) m_before = before;
        ::setenv("XDG_CACHE_HOME", m_dir.c_str(), 1);
    }
    ~OwnCacheDirectory() {
        if (m_before)
            ::setenv("XDG_CACHE_HOME", m_before->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        std::error_code error;
        fs::remove_all(m_dir, error);
    }
    fs::path index() const { return m_dir / "qlnet" / "classes.tsv"; }

  private:
    fs::path m_dir;
    std::optional<std::string> m_before;
};

bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(QlnetFind, BySimpleNameFullNameOrPattern) {
    OwnCacheDirectory cache;
    struct Case {
        std::string pattern;
        std::vector<std::string> among;
    };
    const Case cases[] = {
        {"Uri", {"System.Uri, System"}},
        {"System.Uri", {"System.Uri, System"}},
        {"uri", {"System.Uri, System"}}, // letters without case
        {"System.IO.*Stream",
         {"System.IO.MemoryStream, mscorlib", "System.IO.Compression.GZipStream, System"}},
        {"*Builder", {"System.Text.StringBuilder, mscorlib", "System.UriBuilder, System"}},
        // Nested classes by their own name, or with the class around them.
        {"SpecialFolder", {"System.Environment+SpecialFolder, mscorlib"}},
        {"Environment+SpecialFolder", {"System.Environment+SpecialFolder, mscorlib"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto run = runQlnet({"find", c.pattern});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const auto lines = linesOf(run.out);
        for (const auto& line : c.among)
            EXPECT_TRUE(has(lines, line)) << run.out;
        EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << run.out;
    }
    // A whole name is not a part of one.
    EXPECT_FALSE(has(linesOf(runQlnet({"find", "Uri"}).out), "System.UriBuilder, System"));

    auto json = runQlnet({"find", "System.Uri", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(
        nlohmann::json::parse(json.out),
        (nlohmann::json{
            {"pattern", "System.Uri"},
            {"classes", {{{"name", "System.Uri"}, {"assembly", "System"}, {"kinds", {"creatable"}}}}}}));
}

TEST(QlnetFind, PatternsThatMatchNothingOrEverything) {
    OwnCacheDirectory cache;
    struct Case {
        std::string pattern;
        int status;
        std::string said;
    };
    const Case cases[] = {
        {"Xyzzy", 1, "qlnet: no class matches 'Xyzzy' among the "},
        {"Strng", 1, "did you mean String"},
        {"Q*Nothing*Here", 1, "no class matches 'Q*Nothing*Here'"},
        {"*", 2, "qlnet: '*' matches every one of the "},
        {"***", 2, "matches every one of the "},
        {"", 2, "qlnet: the pattern is empty"},
        {"Sys\xfftem", 2, "qlnet: the pattern is not UTF-8 text: byte 0xff after 'Sys'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto run = runQlnet({"find", c.pattern});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
}

// The index is what a repeat search reads: a class written into it is found; once the stamp no longer
// matches the cache, the index is made again from the cache and the invented class is gone.
TEST(QlnetFind, AnswersFromTheIndexUntilTheCacheChanges) {
    OwnCacheDirectory cache;
    ASSERT_EQ(runQlnet({"find", "Uri"}).status, 0);
    ASSERT_TRUE(fs::exists(cache.index()));
    EXPECT_EQ(fs::status(cache.index().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    std::ofstream(cache.index(), std::ios::app) << "1\tSystem\tInvented.Only.Here\n";
    auto kept = runQlnet({"find", "Invented.Only.Here"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(kept.out, "Invented.Only.Here, System\n");

    // The same lines under another stamp: made again.
    std::ifstream in(cache.index());
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    all.replace(0, all.find('\n'), "qlnet class index 1\t0000000000000000");
    std::ofstream(cache.index(), std::ios::trunc) << all;
    auto remade = runQlnet({"find", "Invented.Only.Here"});
    EXPECT_EQ(remade.status, 1);
    EXPECT_NE(runQlnet({"find", "Uri"}).out.find("System.Uri, System"), std::string::npos);

    // A damaged index is made again too.
    std::ofstream(cache.index(), std::ios::trunc) << "not an index\n";
    EXPECT_EQ(runQlnet({"find", "System.Uri"}).out, "System.Uri, System\n");
}

} // namespace
