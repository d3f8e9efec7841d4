/*
 * Collects class names from the assembly cache and the loaded assemblies and looks them up by full
 * name. On construction it stamps the cache's present state and takes the kept file if its header
 * bears the same stamp; otherwise it lists the cache assemblies through the runtime and writes the
 * file anew. That part then stays fixed for the life of the process. Queries put in front of it
 * the classes of loaded assemblies outside the cache, which are asked for at each call and
 * remembered by file path.
 */
#include "TypeIndex.h"

#include "LibraryTrace.h"
#include "NamedAssembly.h"
#include "QlnetHost.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <unistd.h>

namespace qlnet {
namespace {

namespace fs = std::filesystem;

// Compared in full together with the stamp, so changing this text makes existing files stale.
// Change it whenever the line layout that read and write share changes.
const std::string kHeader = "qlnet class index 1";

struct LoadedAssembly {
    std::string name, displayName, path;
};

std::string fileOfUrl(const std::string& url) {
    const std::string scheme = "file://";
    if (url.rfind(scheme, 0) != 0) return {};
    std::string path;
    for (std::size_t i = scheme.size(); i < url.size(); ++i) {
        // An escape needs two characters after the '%'; one cut short at the end is copied as it
        // stands. The step of 2 and the loop's own increment pass over the three characters.
        if (url[i] == '%' && i + 2 < url.size()) {
            path += static_cast<char>(std::strtol(url.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            path += url[i];
        }
    }
    return path;
}

std::vector<LoadedAssembly> listLoaded(const QLAppDomainSetup& table) {
    std::vector<LoadedAssembly> out;
    QLAssemblyInfoForDisplayList* list = nullptr;
    if (table.DNListAllLoadedAssemblies(&list) != 0) return out;
    // A null field gets the text that a display name uses for an absent part, so the name built
    // below has its four parts in any case.
    auto text = [](const char16_t* value, const char* absent) { return value ? toUtf8(value) : absent; };
    for (int32_t i = 0; i < list->numAssemblies; ++i) {
        const auto& a = list->assemblies[i];
        const std::string name = text(a.name, "");
        out.push_back({name,
                       name + ", Version=" + text(a.version, "0.0.0.0") + ", Culture=" +
                           text(a.culture, "neutral") + ", PublicKeyToken=" + text(a.publicKeyToken, "null"),
                       fileOfUrl(text(a.codeBase, ""))});
    }
    // The entries above hold converted copies of the strings, so the list can be released here.
    table.DNFreeAssemblyInfoForDisplayList(&list);
    return out;
}

bool sameName(const std::string& a, const std::string& b) {
    // The size test comes first because std::equal reads as many characters from b as a has. The
    // casts keep negative char values away from tolower, where they are undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Goes by simple name alone: version, key token and path play no part.
bool inCache(const QLAppDomainSetup& table, const std::string& simpleName) {
    const auto& cache = newestCacheAssemblies(table);
    return std::any_of(cache.begin(), cache.end(),
                       [&](const std::string& c) { return sameName(simpleNameOf(c), simpleName); });
}

// The cache's directories, as the library reads them: each MONO_GAC_PREFIX entry's lib/mono/gac, then the
// runtime's own, beside its core library.
std::vector<fs::path> cacheRoots(const QLAppDomainSetup& table) {
    std::vector<fs::path> roots;
    if (const char* prefixes = std::getenv("MONO_GAC_PREFIX")) {
        std::string all = prefixes;
        // Splits at colons and skips empty entries: "/a::/b" yields /a and /b. At the last entry
        // `end` is the string's size, so the next start lies past it and the loop ends.
        for (std::size_t start = 0, end; start <= all.size(); start = end + 1) {
            end = std::min(all.find(':', start), all.size());
            if (end > start) roots.push_back(fs::path(all.substr(start, end - start)) / "lib/mono/gac");
        }
    }
    // From <prefix>/lib/mono/<version>/mscorlib.dll, two parents up is <prefix>/lib/mono, where
    // the gac directory lies.
    for (const auto& a : listLoaded(table))
        if (a.name == "mscorlib" && !a.path.empty())
            roots.push_back(fs::path(a.path).parent_path().parent_path() / "gac");
    return roots;
}

// Changes when an assembly is added to the cache, removed or replaced: the listing, and each installed
// file's size and time.
std::string cacheStamp(const QLAppDomainSetup& table) {
    std::uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](const std::string& text) {
        // The added newline keeps the borders between texts in the hash: "ab", "c" and "a", "bc"
        // give different input.
        for (unsigned char c : text + '\n')
            hash = (hash ^ c) * 1099511628211ull;
    };
    for (const auto& name : newestCacheAssemblies(table))
        mix(name);
    std::error_code error;
    for (const auto& root : cacheRoots(table)) {
        std::vector<std::string> seen;
        // The error_code forms do not throw, so a root that is missing or unreadable ends its loop
        // and the stamp is made from the rest.
        for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
             it.increment(error)) {
            // Files count at depth 2, as in gac/Name/Version/file: the name is depth 0, the
            // version depth 1. Anything deeper is not descended into.
            if (it.depth() > 2) {
                it.disable_recursion_pending();
                continue;
            }
            const auto& entry = *it;
            if (it.depth() != 2 || !entry.is_regular_file(error)) continue;
            const auto time = fs::last_write_time(entry.path(), error).time_since_epoch().count();
            seen.push_back(entry.path().string() + " " + std::to_string(entry.file_size(error)) + " " +
                           std::to_string(time));
        }
        // Directory order is unspecified; without sorting, an unchanged cache could give another
        // stamp and be listed again.
        std::sort(seen.begin(), seen.end());
        for (const auto& s : seen)
            mix(s);
    }
    static const char* kHex = "0123456789abcdef";
    std::string stamp;
    // Sixteen hex digits, the highest four bits first.
    for (int shift = 60; shift >= 0; shift -= 4)
        stamp += kHex[(hash >> shift) & 15];
    return stamp;
}

// An empty result tells the constructor to list the cache again. It covers a file that cannot be
// read, a different stamp and a malformed line; one bad line discards the whole file.
std::vector<IndexedClass> read(const fs::path& file, const std::string& stamp) {
    std::vector<IndexedClass> classes;
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line) || line != kHeader + "\t" + stamp) return classes;
    while (std::getline(in, line)) {
        // A line is flags, assembly, name. In "1\tSystem\tSystem.Uri" the tabs are at 1 and 8, so
        // the assembly is the 6 characters from 2 and the name starts at 9. With no tab at all,
        // first + 1 wraps to 0 and the second search fails too.
        const auto first = line.find('\t'), second = line.find('\t', first + 1);
        if (second == std::string::npos) return {};
        classes.push_back({line.substr(second + 1), line.substr(first + 1, second - first - 1),
                           std::atoi(line.substr(0, first).c_str())});
    }
    // An index with no classes is a damaged one: the cache always holds the core library.
    return classes;
}

// Written aside and renamed over, so that a run reading it at the same time sees the old one or the new.
void write(const fs::path& file, const std::string& stamp, const std::vector<IndexedClass>& classes) {
    // Failures here are silent: the classes are already in memory, and a later run just has to
    // list them again.
    std::error_code error;
    // Permissions are narrowed to the owner just when the directory was created here; an existing
    // one keeps its own.
    if (!fs::exists(file.parent_path(), error) && fs::create_directories(file.parent_path(), error))
        fs::permissions(file.parent_path(), fs::perms::owner_all, error);
    // The process id keeps two runs from writing the same file, and staying in the same directory
    // lets the rename replace the old index in one step.
    const fs::path aside = file.string() + ".new." + std::to_string(::getpid());
    {
        std::ofstream out(aside, std::ios::trunc);
        if (!out) return;
        out << kHeader << "\t" << stamp << "\n";
        for (const auto& c : classes)
            out << c.flags << "\t" << c.assembly << "\t" << c.name << "\n";
        // Flushed and checked before the rename, so that a full disk does not put a cut-off index
        // in place of the old one.
        if (!out.flush()) {
            fs::remove(aside, error);
            return;
        }
    }
    fs::rename(aside, file, error);
    if (error) fs::remove(aside, error);
}

std::vector<IndexedClass> listCache(const QLAppDomainSetup& table) {
    const auto& cache = newestCacheAssemblies(table);
    if (::isatty(2))
        std::cerr << "qlnet: indexing the classes of the assembly cache (" << cache.size()
                  << " assemblies), once until the cache changes\n";
    std::vector<IndexedClass> classes;
    for (const auto& displayName : cache) {
        // An assembly that cannot be listed adds no classes and does not stop the others.
        auto some = classesOf(table, displayName, {}, simpleNameOf(displayName));
        classes.insert(classes.end(), some.begin(), some.end());
    }
    LibraryTrace::takeNew(); // the assemblies that cannot be listed are not the user's failure
    return classes;
}

} // namespace

std::vector<IndexedClass> classesOf(const QLAppDomainSetup& table, const std::string& displayName,
                                    const std::string& path, const std::string& shownAs) {
    // These buffers must outlive the listing call, as info holds pointers into them.
    std::u16string name = toUtf16(displayName), file = toUtf16(path);
    QLAssemblyInfo info{name.data(), path.empty() ? nullptr : file.data(), 0, nullptr};
    std::vector<IndexedClass> classes;
    if (table.DNListClassesInAssembly(&info, 0) != 0) return classes;
    for (int32_t i = 0; i < info.numNamespaces; ++i) {
        const QLNamespaceInfo& ns = *info.namespaces[i];
        const std::string prefix = toUtf8(ns.namespaceName);
        // The listing writes "NULL" for classes outside any namespace; they are kept under their
        // bare name.
        for (int32_t j = 0; j < ns.numClasses; ++j)
            classes.push_back({(prefix == "NULL" ? "" : prefix + ".") + toUtf8(ns.classNames[j]), shownAs,
                               ns.classFlags[j]});
    }
    table.DNFreeNamespaceArray(info.namespaces, info.numNamespaces);
    return classes;
}

fs::path TypeIndex::file() {
    // A variable that is unset or holds a relative path is passed over. With neither usable, the
    // empty path makes the constructor skip both reading and writing.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / "qlnet" / "classes.tsv";
    const char* home = std::getenv("HOME");
    if (home && fs::path(home).is_absolute()) return fs::path(home) / ".cache" / "qlnet" / "classes.tsv";
    return {};
}

const TypeIndex& TypeIndex::current(const QLAppDomainSetup& table) {
    // Built from the table of the first call; later calls get the same index whatever they pass.
    // It keeps a reference, so that table must live as long as the index is used.
    static const TypeIndex index(table);
    return index;
}

TypeIndex::TypeIndex(const QLAppDomainSetup& table)
    : m_table(table), m_cacheAssemblies(newestCacheAssemblies(table).size()) {
    const fs::path kept = file();
    const std::string stamp = cacheStamp(table);
    if (!kept.empty()) m_cache = read(kept, stamp);
    // Empty stands for "no usable file", which is also why an empty listing is not written below.
    if (!m_cache.empty()) return;
    m_cache = listCache(table);
    if (!kept.empty() && !m_cache.empty()) write(kept, stamp, m_cache);
}

std::vector<IndexedClass> TypeIndex::loadedOutsideCache() const {
    // Listed once for each file: an assembly, once loaded, stays.
    static std::map<std::string, std::vector<IndexedClass>> listed;
    std::vector<IndexedClass> classes;
    for (const auto& a : listLoaded(m_table)) {
        std::error_code error;
        // Cache assemblies are skipped because m_cache has their classes already; one without a
        // file on disk cannot be listed by path.
        if (a.path.empty() || inCache(m_table, a.name) || !fs::is_regular_file(a.path, error)) continue;
        auto known = listed.find(a.path);
        if (known == listed.end())
            known = listed.emplace(a.path, classesOf(m_table, a.displayName, a.path, a.path)).first;
        classes.insert(classes.end(), known->second.begin(), known->second.end());
    }
    return classes;
}

std::size_t TypeIndex::loadedAssemblies() const {
    std::size_t count = 0;
    for (const auto& a : listLoaded(m_table))
        count += !a.path.empty() && !inCache(m_table, a.name);
    return count;
}

std::vector<IndexedClass> TypeIndex::classes() const {
    // Loaded assemblies come first, so a caller that takes the first match by name gets the loaded
    // class before one of the same name in the cache.
    std::vector<IndexedClass> all = loadedOutsideCache();
    all.insert(all.end(), m_cache.begin(), m_cache.end());
    return all;
}

std::vector<IndexedClass> TypeIndex::withFullName(const std::string& name) const {
    // The match is exact, case included, and can return several classes when assemblies share a
    // full name.
    std::vector<IndexedClass> found;
    for (const auto& c : loadedOutsideCache())
        if (c.name == name) found.push_back(c);
    for (const auto& c : m_cache)
        if (c.name == name) found.push_back(c);
    return found;
}

} // namespace qlnet
