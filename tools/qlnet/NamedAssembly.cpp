/*
 * Turns what a person typed, a file path or a possibly partial display name, into an assembly
 * record with a full name. Names are compared by their simple part, without ASCII case, against a
 * list of cache assemblies that is built on first use and then kept for the process. NamedAssembly
 * tries the argument as a file first and falls back to completedName. namesAssembly answers the
 * related yes-or-no question and also looks at the loaded assemblies.
 */
#include "NamedAssembly.h"

#include "QlnetHost.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qlnet {
namespace {

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Splits the version into numbers so that vectors compare part by part: "Version=10.0" gives {10,
// 0}, which is greater than {9, 5}, while as text "10" would sort below "9". A name without a
// version gives an empty vector, which is less than any other.
std::vector<int> versionOf(const std::string& displayName) {
    std::vector<int> parts;
    auto at = lower(displayName).find("version=");
    if (at == std::string::npos) return parts;
    // The 8 is the length of "version=". The position was found in the lowered copy but fits the
    // original too, since lower() keeps the length.
    for (std::size_t i = at + 8; i < displayName.size() && displayName[i] != ',';) {
        std::size_t end = displayName.find_first_of(".,", i);
        parts.push_back(std::atoi(displayName.substr(i, end - i).c_str()));
        if (end == std::string::npos || displayName[end] == ',') break;
        i = end + 1;
    }
    return parts;
}

std::vector<std::string> listNewest(const QLAppDomainSetup& table) {
    QLAssemblyList* list = nullptr;
    std::vector<std::string> newest;
    if (table.DNListAssembliesInGAC(&list) != 0) return newest;
    for (int32_t i = 0; i < list->numAssemblies; ++i) {
        std::string candidate = toUtf8(list->assemblies[i].assemblyName);
        auto same = std::find_if(newest.begin(), newest.end(), [&](const std::string& kept) {
            return lower(simpleNameOf(kept)) == lower(simpleNameOf(candidate));
        });
        // A newer version takes over the slot of the older one, so the order is that of first
        // appearance. On equal versions the earlier entry stays.
        if (same == newest.end())
            newest.push_back(candidate);
        else if (versionOf(candidate) > versionOf(*same))
            *same = candidate;
    }
    table.DNFreeAssemblyList(&list);
    return newest;
}

bool isLoaded(const QLAppDomainSetup& table, const std::string& name) {
    QLAssemblyInfoForDisplayList* list = nullptr;
    if (table.DNListAllLoadedAssemblies(&list) != 0) return false;
    bool found = false;
    for (int32_t i = 0; i < list->numAssemblies && !found; ++i)
        found = lower(toUtf8(list->assemblies[i].name)) == lower(simpleNameOf(name));
    table.DNFreeAssemblyInfoForDisplayList(&list);
    return found;
}

} // namespace

const std::vector<std::string>& newestCacheAssemblies(const QLAppDomainSetup& table) {
    // The list is built once, from the table of the first call. A failed listing is kept as well,
    // as an empty list.
    static const std::vector<std::string> newest = listNewest(table);
    return newest;
}

std::string simpleNameOf(const std::string& displayName) {
    std::string name = displayName.substr(0, displayName.find(','));
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

std::string completedName(const QLAppDomainSetup& table, const std::string& name) {
    if (name.find(',') != std::string::npos) return name;
    for (const auto& candidate : newestCacheAssemblies(table))
        if (lower(simpleNameOf(candidate)) == lower(name)) return candidate;
    return name;
}

bool namesAssembly(const QLAppDomainSetup& table, const std::string& name) {
    std::error_code error;
    if (name.empty()) return false;
    // The overload with an error code makes an unreadable path count as no file instead of
    // throwing.
    if (std::filesystem::is_regular_file(name, error)) return true;
    for (const auto& candidate : newestCacheAssemblies(table))
        if (lower(simpleNameOf(candidate)) == lower(simpleNameOf(name))) return true;
    return isLoaded(table, name);
}

NamedAssembly::NamedAssembly(const QLAppDomainSetup& table, const std::string& argument) {
    requireUtf8(argument, "the assembly name");
    std::error_code error;
    if (std::filesystem::is_regular_file(argument, error)) {
        m_path = toUtf16(std::filesystem::absolute(argument).string());
        char16_t* bstr = nullptr;
        LStrHandle failure = nullptr;
        checkEntry("DNLookupAssemblyName", table.DNLookupAssemblyName(m_path->c_str(), &bstr, &failure),
                   failure, Subject::ofAssembly(argument));
        m_name = bstr;
        QLFreeBSTR(bstr);
    } else {
        m_name = toUtf16(completedName(table, argument));
    }
    // The record points into m_name and m_path, so it is filled only after both have their final
    // text. Copying is deleted for the same reason: a copy's record would still point into the
    // source.
    m_record.assemblyName = m_name.data();
    m_record.assemblyPath = m_path ? m_path->data() : nullptr;
}

} // namespace qlnet
