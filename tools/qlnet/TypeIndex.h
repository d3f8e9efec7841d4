#pragma once
// The classes of the assembly cache and of the loaded assemblies, by full name, for finding a class whose
// assembly the user did not name and for qlnet find. The cache's part is listed once and kept under the
// user's cache directory ($XDG_CACHE_HOME/qlnet, else ~/.cache/qlnet), with a stamp of the cache's
// listing and files: a later run reads it back unless the cache changed. Loaded assemblies outside the
// cache are listed live.
#include "quorlan110.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qlnet {

struct IndexedClass {
    std::string name;     // full name: "System.Uri", nested "System.Environment+SpecialFolder"
    std::string assembly; // a cache assembly's simple name, or a loaded assembly's file
    int32_t flags = 0;    // QL_CLASS_*

    // "System.Uri, System", as the commands take it.
    std::string qualified() const { return name + ", " + assembly; }
};

class TypeIndex {
  public:
    // The process's index: read (or made) once, with the loaded assemblies as they are at each call.
    static const TypeIndex& current(const QLAppDomainSetup& table);

    // Every class, the loaded assemblies outside the cache first.
    std::vector<IndexedClass> classes() const;
    // The classes of that exact full name.
    std::vector<IndexedClass> withFullName(const std::string& name) const;
    // How many assemblies were searched: the cache's (newest of each name) and the loaded others.
    std::size_t cacheAssemblies() const { return m_cacheAssemblies; }
    std::size_t loadedAssemblies() const;

    // Where the index is kept; empty when the user has no cache directory.
    static std::filesystem::path file();

  private:
    explicit TypeIndex(const QLAppDomainSetup& table);
    std::vector<IndexedClass> loadedOutsideCache() const;

    const QLAppDomainSetup& m_table;
    std::vector<IndexedClass> m_cache;
    std::size_t m_cacheAssemblies = 0;
};

// The classes of one assembly (a display name, or a file with its path), as the namespace listing gives them;
// empty when it cannot be listed.
std::vector<IndexedClass> classesOf(const QLAppDomainSetup& table, const std::string& displayName,
                                    const std::string& path, const std::string& shownAs);

} // namespace qlnet
