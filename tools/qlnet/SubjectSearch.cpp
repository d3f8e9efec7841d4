/*
 * Puts a failed lookup into words. The search goes from the outside in, assembly, then class, then
 * member, and the first part found absent decides which helper writes the sentence. Those helpers
 * draw candidates from the cache listing, the TypeIndex or the class's own members, and pass them
 * through nearestNames for a "did you mean" hint. An empty result says that no part of the name
 * was found missing, or that the search itself threw.
 */
#include "SubjectSearch.h"

#include "ClassName.h"
#include "MemberCatalog.h"
#include "NamedAssembly.h"
#include "NearestNames.h"
#include "TypeIndex.h"

#include <algorithm>
#include <filesystem>

namespace qlnet {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The name after the namespace and the enclosing classes: "SpecialFolder" of
// "System.Environment+SpecialFolder".
std::string innermostName(const std::string& full) {
    // Takes whichever of '.' and '+' comes last: in "System.Environment+SpecialFolder" that is the
    // '+' at 18, so the name starts at 19.
    const auto at = full.find_last_of(".+");
    return at == std::string::npos ? full : full.substr(at + 1);
}

// Probes by asking for the assembly's references; the list itself is not used and is freed at
// once. A non-zero code and a thrown EntryFailure both count as "does not load".
bool loads(const QLAppDomainSetup& table, const std::string& assembly) {
    try {
        NamedAssembly named(table, assembly);
        QLAssemblyList* list = nullptr;
        if (table.DNGetReferencedAssemblies(named.get(), &list) != 0) return false;
        table.DNFreeAssemblyList(&list);
        return true;
    } catch (const EntryFailure&) {
        return false;
    }
}

std::string quotedIfSpaced(const std::string& word) {
    return word.find_first_of(" ,\"'$") == std::string::npos ? word : "\"" + word + "\"";
}

// For type System.Uri and assembly System: without a command just "System.Uri, System", with one a
// whole call to copy, in the argument order that the command takes.
std::string corrected(const Subject& s, const std::string& command, const std::string& assembly) {
    if (command.empty()) return "\"" + s.type + ", " + assembly + "\"";
    if (command == "convert")
        return "`qlnet convert … --as " + s.type + " --assembly " + quotedIfSpaced(assembly) + "`";
    if (s.assemblyFirst) return "`qlnet " + command + " " + quotedIfSpaced(assembly) + " " + s.type + " …`";
    return "`qlnet " + command + " \"" + s.type + ", " + assembly + "\" …`";
}

// A class named without its assembly is looked for everywhere.
std::string whereLooked(const QLAppDomainSetup& table) {
    const TypeIndex& index = TypeIndex::current(table);
    // Continues the caller's "there is no class X in ", hence the start in mid-sentence. With no
    // other assembly loaded, the middle part drops out: "mscorlib, nor in the 200 assemblies of
    // the cache".
    std::string where = "mscorlib, nor in ";
    if (std::size_t loaded = index.loadedAssemblies())
        where += std::to_string(loaded) + " other loaded assembl" + (loaded == 1 ? "y" : "ies") + " or ";
    return where + "the " + std::to_string(index.cacheAssemblies()) + " assemblies of the cache";
}

std::string missingAssembly(const QLAppDomainSetup& table, const Subject& s) {
    std::error_code error;
    const bool looksLikeFile = s.assembly.find('/') != std::string::npos ||
                               lower(s.assembly).ends_with(".dll") || lower(s.assembly).ends_with(".exe");
    // The caller comes here after loads() has failed, so a file that does exist is one the runtime
    // refused. This test must precede the next, which would call the file absent.
    if (std::filesystem::is_regular_file(s.assembly, error))
        return s.assembly + " is not an assembly the runtime can load";
    if (looksLikeFile) return "there is no assembly file " + s.assembly;
    std::vector<std::string> names;
    // Both sides are cut to simple names before they are compared, or version and key token would
    // count towards the distance.
    for (const auto& display : newestCacheAssemblies(table))
        names.push_back(simpleNameOf(display));
    std::string sentence = "there is no assembly " + s.assembly + ": no file of that name, and none of the " +
                           std::to_string(names.size()) +
                           " assemblies of the cache nor a loaded one is called so";
    const std::string hint = didYouMean(nearestNames(simpleNameOf(s.assembly), names));
    return hint.empty() ? sentence : sentence + "; " + hint;
}

// Tries the most certain explanation first: the type is really an assembly's name, then the same
// full name exists in another assembly, and last come mere resemblances.
std::string missingClass(const QLAppDomainSetup& table, const Subject& s, const std::string& command) {
    const std::string in = s.assembly.empty() ? "mscorlib" : s.assembly;
    const TypeIndex& index = TypeIndex::current(table);
    if (namesAssembly(table, s.type))
        return s.type + " is an assembly, not a class: name one of its classes, `qlnet classes " +
               quotedIfSpaced(s.type) + "` lists them";
    std::vector<std::string> elsewhere;
    // Leaves out the assembly already searched, whatever its case, and names each other assembly
    // once, in index order.
    for (const auto& c : index.withFullName(s.type))
        if (lower(c.assembly) != lower(simpleNameOf(in)) &&
            std::find(elsewhere.begin(), elsewhere.end(), c.assembly) == elsewhere.end())
            elsewhere.push_back(c.assembly);
    if (!elsewhere.empty()) {
        std::string sentence = s.type + " is not in " + in + "; it is in " + elsewhere[0];
        // Three assemblies A, B and C read "A, B and C": the last one gets " and ", those between
        // a comma.
        for (std::size_t i = 1; i < elsewhere.size(); ++i)
            sentence += (i + 1 == elsewhere.size() ? " and " : ", ") + elsewhere[i];
        return sentence + ": " + corrected(s, command, elsewhere[0]);
    }
    // Nearest by full name, those of the named assembly without it; then by the name alone, for a class
    // written without its namespace.
    std::vector<IndexedClass> everything = index.classes();
    // Labelled with `in` as the user wrote it, so that the comparison with lower(in) below matches
    // these entries even where the index shows the assembly under a shorter name.
    for (const auto& c : classesOf(table, completedName(table, in), {}, in))
        everything.push_back(c); // a file's classes, which the index has only while it is loaded
    std::vector<std::string> all;
    for (const auto& c : everything)
        all.push_back(c.name);
    std::vector<std::string> near;
    for (const auto& name : nearestNames(s.type, all)) {
        // A name that the asked assembly holds is suggested bare; one found elsewhere gets its
        // assembly added, since the bare name would fail again.
        auto same = std::find_if(everything.begin(), everything.end(), [&](const IndexedClass& c) {
            return c.name == name && lower(c.assembly) == lower(in);
        });
        if (same != everything.end()) {
            near.push_back(name);
            continue;
        }
        auto other = std::find_if(everything.begin(), everything.end(),
                                  [&](const IndexedClass& c) { return c.name == name; });
        // Dereferenced without a test: this relies on nearestNames returning names out of `all`,
        // which was filled from `everything`.
        near.push_back("\"" + other->qualified() + "\"");
    }
    // Asked for "uri", this finds "System.Uri", as the last parts are compared without case. It
    // runs just when the full names gave nothing.
    if (near.empty()) {
        for (const auto& c : everything)
            if (lower(innermostName(c.name)) == lower(innermostName(s.type)))
                near.push_back("\"" + c.qualified() + "\"");
    }
    // Duplicates go before the cut to five, so that repeats do not use up places; keeping first
    // occurrences preserves the nearest-first order.
    std::vector<std::string> unique;
    for (const auto& n : near)
        if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    near = std::move(unique);
    if (near.size() > 5) near.resize(5);
    std::string sentence =
        "there is no class " + s.type + " in " + (s.assemblyNamed ? in : whereLooked(table));
    const std::string hint = didYouMean(near);
    return hint.empty() ? sentence : sentence + "; " + hint;
}

std::string missingMember(const QLAppDomainSetup& table, const Subject& s) {
    // The class is known to exist by now. An empty assembly leaves the type bare, with no trailing
    // comma for parse to read.
    ClassName cls = ClassName::parse(table, s.type + (s.assembly.empty() ? "" : ", " + s.assembly));
    std::vector<std::string> names;
    std::string kind;
    if (s.kind == Subject::Kind::Event) {
        kind = "event";
        for (const auto& e : listEvents(table, cls))
            names.push_back(e.name);
    } else if (s.kind == Subject::Kind::Method) {
        kind = "method";
        for (const auto& m : listOverloads(table, cls, false))
            names.push_back(m.name);
    } else {
        kind = "property or field";
        for (const auto& m : listMembers(table, cls))
            names.push_back(m.name);
    }
    // The member exists, so the failure has another cause, such as the arguments, and there is
    // nothing to explain.
    if (std::find(names.begin(), names.end(), s.member) != names.end()) return {};
    std::string sentence = cls.name() + " has no " + kind + " " + s.member;
    const std::string hint = nearestMember(s.member, names);
    return hint.empty() ? sentence : sentence + "; " + hint;
}

} // namespace

std::string nearestMember(const std::string& asked, const std::vector<std::string>& names) {
    // Overloads repeat a name: Add, Add, AddRange becomes Add, AddRange, so one method cannot fill
    // the hint.
    std::vector<std::string> unique;
    for (const auto& n : names)
        if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    return didYouMean(nearestNames(asked, unique));
}

std::string explainMissing(const QLAppDomainSetup& table, const Subject& s, const std::string& command) {
    try {
        if (s.kind == Subject::Kind::None) return {};
        // The assembly must load before the class is looked for, and the class must exist before
        // its members are listed; each step below relies on the ones above it.
        if (!s.assembly.empty() && !loads(table, s.assembly)) return missingAssembly(table, s);
        if (s.kind == Subject::Kind::Assembly) return {};
        if (!hasClass(table, s.assembly.empty() ? "mscorlib" : s.assembly, s.type))
            return missingClass(table, s, command);
        if (s.kind == Subject::Kind::Type) return {};
        return missingMember(table, s);
    } catch (const std::exception&) {
        return {}; // the search is a courtesy: the entry's own failure is still reported
    }
}

} // namespace qlnet
