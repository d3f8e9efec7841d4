#include "NamedAssembly.h"

#include "QlnetHost.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace qlnet {
namespace {

std::string lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<int> versionOf(const std::string& displayName) {
    std::vector<int> parts;
    auto at = lower(displayName).find("version=");
    if (at == std::string::npos) return parts;
    for (std::size_t i = at + 8; i < displayName.size() && displayName[i] != ',';) {
        std::size_t end = displayName.find_first_of(".,", i);
        parts.push_back(std::atoi(displayName.substr(i, end - i).c_str()));
        if (end == std::string::npos || displayName[end] == ',') break;
        i = end + 1;
    }
    return parts;
}

} // namespace

std::string completedName(const QLAppDomainSetup& table, const std::string& name) {
    if (name.find(',') != std::string::npos) return name;
    QLAssemblyList* list = nullptr;
    if (table.DNListAssembliesInGAC(&list) != 0) return name;
    std::string best;
    for (int32_t i = 0; i < list->numAssemblies; ++i) {
        std::string candidate = toUtf8(list->assemblies[i].assemblyName);
        if (lower(candidate.substr(0, candidate.find(','))) != lower(name)) continue;
        if (best.empty() || versionOf(candidate) > versionOf(best)) best = candidate;
    }
    table.DNFreeAssemblyList(&list);
    return best.empty() ? name : best;
}

NamedAssembly::NamedAssembly(const QLAppDomainSetup& table, const std::string& argument) {
    std::error_code error;
    if (std::filesystem::is_regular_file(argument, error)) {
        m_path = toUtf16(std::filesystem::absolute(argument).string());
        char16_t* bstr = nullptr;
        LStrHandle failure = nullptr;
        if (int32_t code = table.DNLookupAssemblyName(m_path->c_str(), &bstr, &failure))
            throw std::runtime_error("not an assembly (" + std::to_string(code) +
                                     "): " + QlnetHost::takeText(failure));
        m_name = bstr;
        QLFreeBSTR(bstr);
    } else {
        m_name = toUtf16(completedName(table, argument));
    }
    m_record.assemblyName = m_name.data();
    m_record.assemblyPath = m_path ? m_path->data() : nullptr;
}

} // namespace qlnet
