#include "ClassName.h"

#include "NamedAssembly.h"
#include "QlnetHost.h"

#include <utility>

namespace qlnet {
namespace {

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

} // namespace

std::pair<std::string, std::string> splitQualifiedName(const std::string& written) {
    int depth = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '[') ++depth;
        if (written[i] == ']') --depth;
        if (written[i] == ',' && depth == 0)
            return {trimmed(written.substr(0, i)), trimmed(written.substr(i + 1))};
    }
    return {trimmed(written), {}};
}

ClassName ClassName::parse(const QLAppDomainSetup& table, const std::string& written) {
    auto [type, assembly] = splitQualifiedName(written);
    if (type.empty()) throw std::runtime_error("no type name in '" + written + "'");
    NamedAssembly named(table, assembly.empty() ? "mscorlib" : assembly);
    const QLAssembly* record = named.get();
    return ClassName(type, record->assemblyName, record->assemblyPath ? record->assemblyPath : u"");
}

ClassName ClassName::ofObject(const QLAppDomainSetup& table, int32_t id) {
    QLTypeInfo info{};
    LStrHandle error = nullptr;
    checkEntry("DNGetTypeInfoForObject", table.DNGetTypeInfoForObject(id, &info, &error), error);
    ClassName name(toUtf8(info.typeName), info.assemblyName ? info.assemblyName : u"",
                   info.assemblyPath ? info.assemblyPath : u"");
    table.DNFreeQLTypeInfo(&info);
    return name;
}

ClassName::ClassName(std::string typeName, std::u16string assemblyName, std::u16string assemblyPath)
    : m_name(std::move(typeName)), m_type(toUtf16(m_name)), m_assemblyName(std::move(assemblyName)),
      m_assemblyPath(std::move(assemblyPath)) {}

QLAssembly* ClassName::assembly() {
    m_record.assemblyName = m_assemblyName.data();
    m_record.assemblyPath = m_assemblyPath.empty() ? nullptr : m_assemblyPath.data();
    return &m_record;
}

} // namespace qlnet
