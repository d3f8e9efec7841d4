#include "ResultPrinter.h"

#include "HostValues.h"
#include "QlnetHost.h"

namespace qlnet {

std::string objectText(const QLAppDomainSetup& table, int32_t id) {
    TdOwner td(QLRTTypeNew(QL_TYPE_STRING, QLRT_ALIGN_NATURAL));
    HostValue text(td.get(), 0);
    LStrHandle error = nullptr;
    checkEntry("DNConvertToQLType", table.DNConvertToQLType(&id, text.slot(), td.get(), 0, &error), error);
    auto handle = load<LStrHandle>(text.slot());
    if (!handle) return {};
    return std::string(reinterpret_cast<const char*>((*handle)->str),
                       static_cast<std::size_t>((*handle)->cnt));
}

nlohmann::json Shown::json() const {
    return {{"type", type},
            {"value", value ? nlohmann::json(*value) : nlohmann::json(nullptr)},
            {"handle", handle}};
}

std::string Shown::text() const {
    if (type == "System.Void" && !value) return type;
    return type + ": " + (value ? *value : "null");
}

Shown show(const QLAppDomainSetup& table, const Value& value) {
    const int32_t id = value.handle.id();
    if (id == 0) return Shown{value.declaredType, std::nullopt, 0};
    return Shown{ClassName::ofObject(table, id).name(), objectText(table, id), id};
}

void printOutcome(const QLAppDomainSetup& table, const Outcome& outcome, const std::string& name, bool asJson,
                  std::ostream& out) {
    const Shown result = show(table, outcome.result);
    if (asJson) {
        nlohmann::json document = result.json();
        if (!name.empty()) document["name"] = name;
        if (!outcome.outs.empty()) {
            nlohmann::json outs = nlohmann::json::array();
            for (const auto& v : outcome.outs) {
                nlohmann::json entry = show(table, v).json();
                entry["name"] = v.name;
                outs.push_back(entry);
            }
            document["out"] = outs;
        }
        out << document.dump() << "\n";
        return;
    }
    const bool isVoid = outcome.result.declaredType == "System.Void" && outcome.result.handle.id() == 0;
    if (!isVoid) out << (name.empty() ? "" : name + " = ") << result.text() << "\n";
    for (const auto& v : outcome.outs)
        out << "out " << v.name << " = " << show(table, v).text() << "\n";
}

} // namespace qlnet
