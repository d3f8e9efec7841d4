#include "EventReader.h"

#include "CompoundTypes.h"
#include "CompoundValues.h"
#include "ObjectHandle.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"

#include <stdexcept>

namespace qlnet {
namespace {

using nlohmann::json;

// A COM-style interface obtained from a descriptor, released when it goes.
template <typename Interface> class Obtained {
  public:
    Obtained(IqlTypeDescriptor* td, const QLGuid& iid) {
        void* out = nullptr;
        if (td && td->lpVtbl->QueryInterface(td, &iid, &out) >= 0) m_ptr = static_cast<Interface*>(out);
    }
    ~Obtained() {
        if (m_ptr) m_ptr->lpVtbl->Release(m_ptr);
    }
    Obtained(const Obtained&) = delete;
    Obtained& operator=(const Obtained&) = delete;
    Interface* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

  private:
    Interface* m_ptr = nullptr;
};

// qlnet's name of a scalar host type ("int32"), or empty.
std::string scalarName(int32_t code) {
    for (const auto& [name, type] : scalarHostTypes())
        if (type.code == code) return name;
    return {};
}

// The host type a variant's content is, written as qlnet convert takes it ("double", "int32[]").
std::string hostTypeOf(const QLRTVariantContent& content) {
    if (content.typeCode != QL_TYPE_ARRAY) return scalarName(content.typeCode);
    Obtained<IqlArrayTypeDescriptor> array(content.td, IID_IqlArrayTypeDescriptor);
    IqlTypeDescriptor* element = nullptr;
    if (!array || array->lpVtbl->GetElementDescriptor(array.operator->(), &element) < 0 || !element)
        return {};
    int32_t code = 0;
    element->lpVtbl->GetTypeCode(element, &code);
    element->lpVtbl->Release(element);
    const std::string name = scalarName(code);
    return name.empty() ? name : name + "[]";
}

bool isDotNetRefnum(const QLRTVariantContent& content) {
    if (content.typeCode != QL_TYPE_REFNUM) return false;
    Obtained<IqlRefnumTypeDescriptor> refnum(content.td, IID_IqlRefnumTypeDescriptor);
    int32_t kind = 0;
    return refnum && refnum->lpVtbl->GetRefnumKind(refnum.operator->(), &kind) >= 0 &&
           kind == QL_REFNUM_KIND_DOTNET;
}

// A Char travels as its UTF-16 code unit.
json charText(const json& unit) {
    if (!unit.is_number_unsigned()) return unit;
    const char16_t text[2] = {static_cast<char16_t>(unit.get<unsigned>()), 0};
    return toUtf8(text);
}

// Object.ToString of a held object, called as any method is; none when it returns null.
std::optional<std::string> invokeToString(const QLAppDomainSetup& table, int32_t id) {
    static char16_t core[] = u"mscorlib";
    QLAssembly mscorlib{core, nullptr};
    QLAssembly* resultAssembly[] = {&mscorlib};
    const char16_t* resultType[] = {u"System.String"};
    int32_t flags[] = {0}, data[] = {0};
    LStrHandle error = nullptr;
    checkEntry("DNInvokeMethod",
               table.DNInvokeMethod(QL_INVOKE_INSTANCE, &mscorlib, u"System.Object", id, u"ToString", 1,
                                    resultAssembly, resultType, flags, data, &error),
               error);
    ObjectHandle text = ObjectHandle::owned(table, data[0]);
    if (text.id() == 0) return std::nullopt;
    return objectText(table, text.id());
}

} // namespace

std::string EventArgument::text() const {
    const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
    return type.empty() ? shown : type + ": " + shown;
}

bool EventReader::hasReturnSlot() const {
    return m_signature && m_signature->result.name != "System.Void";
}

EventOccurrence EventReader::read(const QLRTEvent& event) const {
    // The record's stamp is the host's clock; its age on that clock places it on the wall clock.
    const auto age = std::chrono::milliseconds(static_cast<uint32_t>(MilliSecs() - event.timeStamp));
    EventOccurrence occurrence{std::chrono::system_clock::now() - age, {}};
    const std::size_t first = hasReturnSlot() ? 1 : 0;
    const auto count = event.params ? static_cast<std::size_t>(std::max(event.numParams, 0)) : 0;
    for (std::size_t i = first; i < count; ++i)
        occurrence.arguments.push_back(argument(event.params[i], i - first));
    return occurrence;
}

EventArgument EventReader::argument(const QLRTEventParam& param, std::size_t index) const {
    EventArgument shown{param.typeName ? param.typeName : "", nullptr};
    if (shown.type.empty() && m_signature && index < m_signature->params.size())
        shown.type = m_signature->params[index].name;
    if (!param.hasContent || param.content.typeCode == 0) return shown; // null: an empty variant
    try {
        shown.value = valueOf(param.content, shown.type);
    } catch (const std::exception& failure) {
        shown.value = std::string("(unreadable: ") + failure.what() + ")";
    }
    return shown;
}

json EventReader::valueOf(const QLRTVariantContent& content, const std::string& type) const {
    if (isDotNetRefnum(content))
        return objectValue(load<uint32_t>(static_cast<const uint8_t*>(content.data)));
    const std::string hostType = hostTypeOf(content);
    if (hostType.empty()) return "(host type " + std::to_string(content.typeCode) + ")";
    const HostType parsed = HostType::parse(hostType);
    const DescribedType described = parsed.describe(QLRT_ALIGN_NATURAL); // the rule of variant contents
    json value = readHostData(described, static_cast<const uint8_t*>(content.data));
    if (type == "System.Char") return charText(value);
    if (type == "System.Char[]" && value.is_array())
        for (auto& unit : value)
            unit = charText(unit);
    return value;
}

json EventReader::objectValue(uint32_t cookie) const {
    QLRTCookieEntry entry{};
    if (QLRTLookupCookie(cookie, &entry) != 0)
        throw std::runtime_error("cookie " + std::to_string(cookie) + " is not live");
    const std::optional<std::string> text = invokeToString(m_table, entry.objectId);
    return text ? json(*text) : json(nullptr);
}

} // namespace qlnet
