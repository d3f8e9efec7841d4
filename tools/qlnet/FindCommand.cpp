// qlnet find PATTERN: classes by name across the assembly cache and the loaded assemblies, from the class
// index (TypeIndex). A pattern without '*' is a whole name: the full name, the name without its namespace
// ("Environment+SpecialFolder") or the innermost one ("SpecialFolder"); '*' stands for any run of
// characters. Letters match without regard to case.
#include "ClassFlagWords.h"
#include "Commands.h"
#include "NearestNames.h"
#include "QlnetHost.h"
#include "TypeIndex.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace qlnet {
namespace {

using nlohmann::json;

// tolower is undefined for negative values, which bytes beyond ASCII have where char is signed,
// hence the casts.
bool sameLetter(char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// '*' matches any run, including none; the rest letter for letter.
bool globMatches(const std::string& pattern, const std::string& name) {
    // star is the last '*' seen and resume the place in the name where its run ends. On a mismatch
    // the run grows by one character and the pattern restarts behind the star. "*am" against
    // "aam": the first a matches, m fails on the second a, the run takes in the first a, and "am"
    // then matches. Going back to the last star is enough, as earlier ones gain nothing by a
    // longer run.
    std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && sameLetter(pattern[p], name[n])) {
            ++p, ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "Uri*" matches "Uri".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The full name, without its namespace, and the innermost name.
std::vector<std::string> namesOf(const std::string& full) {
    // The dot is searched backwards from the '+', so only the namespace is cut.
    // "System.Environment+SpecialFolder" also gives "Environment+SpecialFolder" and
    // "SpecialFolder"; for "System.Uri" the last separator is that same dot, and "Uri" is added
    // once.
    const auto nested = full.find('+');
    const auto dot = full.rfind('.', nested);
    std::vector<std::string> names{full};
    if (dot != std::string::npos) names.push_back(full.substr(dot + 1));
    const auto inner = full.find_last_of(".+");
    if (inner != std::string::npos && inner != dot) names.push_back(full.substr(inner + 1));
    return names;
}

bool matches(const std::string& pattern, const std::string& full) {
    for (const auto& name : namesOf(full))
        if (globMatches(pattern, name)) return true;
    return false;
}

int find(const std::string& pattern, bool asJson) {
    // The pattern is written into the JSON below, where dump() throws on bytes that are not UTF-8.
    requireUtf8(pattern, "the pattern");
    if (pattern.empty()) throw UsageError("the pattern is empty: name a class, or part of one with '*'");
    QlnetHost host;
    const TypeIndex& index = TypeIndex::current(host.table());
    std::vector<IndexedClass> all = index.classes();
    // Nothing but stars. The check waits for the index because its message gives the number of
    // classes.
    if (pattern.find_first_not_of('*') == std::string::npos)
        throw UsageError("'" + pattern + "' matches every one of the " + std::to_string(all.size()) +
                         " classes; give part of a name (System.IO.*, *Stream), or list an assembly's "
                         "classes with `qlnet classes ASM`");
    std::vector<IndexedClass> found;
    for (const auto& c : all)
        if (matches(pattern, c.name)) found.push_back(c);
    // Sorting by name, then assembly, puts equal pairs side by side, as std::unique needs. A class
    // name found in two assemblies stays listed twice.
    std::sort(found.begin(), found.end(), [](const IndexedClass& a, const IndexedClass& b) {
        return a.name != b.name ? a.name < b.name : a.assembly < b.assembly;
    });
    found.erase(std::unique(found.begin(), found.end(),
                            [](const IndexedClass& a, const IndexedClass& b) {
                                return a.name == b.name && a.assembly == b.assembly;
                            }),
                found.end());
    if (found.empty()) {
        // Every form of every name is a candidate, so a misspelt simple name can be near one too.
        std::vector<std::string> names;
        for (const auto& c : all)
            for (const auto& n : namesOf(c.name))
                names.push_back(n);
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // A pattern with a star is no whole name to compare with others, so it gets no suggestion.
        const std::string hint =
            pattern.find('*') == std::string::npos ? didYouMean(nearestNames(pattern, names)) : "";
        // Finding nothing is a failure with --json as well: no empty list is printed, and as this
        // is no UsageError the exit code is kExitFailure.
        throw std::runtime_error("no class matches '" + pattern + "' among the " +
                                 std::to_string(all.size()) + " classes of the " +
                                 std::to_string(index.cacheAssemblies()) +
                                 " cache assemblies and the loaded ones" + (hint.empty() ? "" : "; " + hint));
    }
    if (asJson) {
        json classes = json::array();
        for (const auto& c : found)
            classes.push_back(
                {{"name", c.name}, {"assembly", c.assembly}, {"kinds", classFlagWords(c.flags)}});
        std::cout << json{{"pattern", pattern}, {"classes", classes}}.dump(2) << "\n";
    } else {
        for (const auto& c : found)
            std::cout << c.qualified() << "\n";
    }
    return 0;
}

} // namespace

// The callback only stores the action in chosen; the search runs when the caller invokes it. CLI11
// writes into options after this function has returned, so the callback and the action share its
// ownership, while chosen is held by reference and must outlive parsing.
void addFindCommand(CLI::App& app, Action& chosen) {
    struct Options {
        std::string pattern;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    auto* command = app.add_subcommand(
        "find", "find classes by name across the assembly cache and the loaded assemblies");
    command
        ->add_option(
            "PATTERN", options->pattern,
            "a class's full or simple name (Uri, System.Uri), or a pattern with * (System.IO.*Stream)")
        ->required();
    command->add_flag("--json", options->json, "print JSON");
    command->callback(
        [&chosen, options] { chosen = [options] { return find(options->pattern, options->json); }; });
}

} // namespace qlnet
