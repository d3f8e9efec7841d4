/*
 * Turns a raw event record into values that outlive the handler. read walks the parameters, and
 * argument settles each one's type and turns a failure into text. valueOf then takes one of two
 * ways: a .NET refnum is resolved through its cookie to an object, while other data is decoded by
 * a host type name built from its descriptor. Objects of event-argument classes also get their
 * properties read, from member lists cached per class and shared by the raising threads under the
 * lock in m_classes.
 */
#include "EventReader.h"

#include "CompoundTypes.h"
#include "CompoundValues.h"
#include "ObjectHandle.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"

#include <algorithm>
#include <stdexcept>

namespace qlnet {
namespace {

using nlohmann::json;

// A COM-style interface obtained from a descriptor, released when it goes.
template <typename Interface> class Obtained {
  public:
    // A null descriptor or a refused interface leaves m_ptr null, so users must test the object
    // before calling through it.
    Obtained(IqlTypeDescriptor* td, const QLGuid& iid) {
        void* out = nullptr;
        if (td && td->lpVtbl->QueryInterface(td, &iid, &out) >= 0) m_ptr = static_cast<Interface*>(out);
    }
    ~Obtained() {
        if (m_ptr) m_ptr->lpVtbl->Release(m_ptr);
    }
    // A copy would release the same reference a second time.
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
    // The type code of an array says nothing of its elements, so their type is asked of the
    // descriptor. Empty means that no name could be found, which valueOf turns into a placeholder.
    if (content.typeCode != QL_TYPE_ARRAY) return scalarName(content.typeCode);
    Obtained<IqlArrayTypeDescriptor> array(content.td, IID_IqlArrayTypeDescriptor);
    IqlTypeDescriptor* element = nullptr;
    if (!array || array->lpVtbl->GetElementDescriptor(array.operator->(), &element) < 0 || !element)
        return {};
    int32_t code = 0;
    element->lpVtbl->GetTypeCode(element, &code);
    // GetElementDescriptor handed out a reference of its own; Obtained covers just the array's.
    element->lpVtbl->Release(element);
    const std::string name = scalarName(code);
    // An unnamed element must give an empty result, not a bare "[]", which HostType::parse would
    // be handed as a type.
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
    // Anything but an unsigned number passes through unchanged; 65 becomes "A".
    if (!unit.is_number_unsigned()) return unit;
    const char16_t text[2] = {static_cast<char16_t>(unit.get<unsigned>()), 0};
    return toUtf8(text);
}

// The first line of a failure, with the entry's code and the reflection wrapper left out: the root cause.
std::string reasonOf(const std::exception& failure) {
    std::string text = failure.what();
    const std::string inner = "Inner Exception: ";
    // The last marker is sought before cutting at the line end, since the inner causes may stand
    // on later lines: "X\nInner Exception: A\nInner Exception: B\n at" gives "B".
    if (const auto at = text.rfind(inner); at != std::string::npos) text = text.substr(at + inner.size());
    if (const auto end = text.find_first_of("\r\n"); end != std::string::npos) text = text.substr(0, end);
    // The library's text closes its cause list with ")" and may add a host markup part after it.
    if (const auto markup = text.find(") <append>"); markup != std::string::npos)
        text = text.substr(0, markup);
    return text;
}

// A failure in the call or in showing its result becomes the property's own entry, so one throwing
// getter doesn't cost the event its other properties.
ArgumentProperty readProperty(const QLAppDomainSetup& table, ClassName cls, int32_t id, const Member& m) {
    const std::u16string name = toUtf16(m.name), typeName = m.type.lookupName();
    QLAssembly typeRecord = m.type.record();
    int32_t slot = 0;
    LStrHandle error = nullptr;
    try {
        checkEntry("DNInvokeProperty",
                   table.DNInvokeProperty(QL_INVOKE_INSTANCE, cls.assembly(), cls.type(), id, name.c_str(),
                                          &slot, &typeRecord, typeName.c_str(), 1, &error),
                   error);
        // The handle is wrapped only after checkEntry has accepted the call, and the object is
        // turned into its shown form before value goes out of scope.
        const Value value{{}, m.type.name, ObjectHandle::owned(table, slot)};
        return ArgumentProperty{m.name, show(table, value), {}};
    } catch (const std::exception& failure) {
        return ArgumentProperty{m.name, std::nullopt, reasonOf(failure)};
    }
}

} // namespace

std::string ArgumentProperty::text() const {
    if (!value) return name + ": (failed: " + failure + ")";
    // Two levels of absence: no outer value is a failed read, handled above, while an outer value
    // without inner text is a null that was read successfully.
    return name + ": " + (value->value ? *value->value : "null") +
           (value->kind ? " (" + *value->kind + ")" : "");
}

nlohmann::ordered_json ArgumentProperty::json() const {
    if (!value) return {{"error", failure}};
    return nlohmann::ordered_json(value->typedValue());
}

std::string EventArgument::text() const {
    // dump would put quotes around a string and escape it.
    const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
    if (!properties) return type.empty() ? shown : type + ": " + shown;
    // A ToString that merely repeats the type's name is dropped here, but kept above for arguments
    // without properties.
    std::string out = type + (shown == type ? "" : ": " + shown) + " {";
    for (std::size_t i = 0; i < properties->size(); ++i)
        out += (i ? ", " : "") + (*properties)[i].text();
    return out + "}";
}

std::optional<std::vector<Member>> EventReader::argumentProperties(const QLAppDomainSetup& table,
                                                                   ClassName& cls) {
    static char16_t core[] = u"mscorlib";
    QLAssembly mscorlib{core, nullptr};
    int32_t inherits = 0;
    // A failed check counts as "not event arguments". That differs from an empty list, which marks
    // an event-argument class with nothing to read and is shown as "{}".
    if (table.DNClassInheritsFrom(cls.assembly(), cls.type(), &mscorlib, u"System.EventArgs", &inherits) !=
            0 ||
        !inherits)
        return std::nullopt;
    std::vector<Member> readable;
    for (auto& m : listMembers(table, cls))
        if (!m.isField() && !m.isStatic() && (m.flags & QL_PROP_READ)) readable.push_back(std::move(m));
    std::sort(readable.begin(), readable.end(),
              [](const Member& a, const Member& b) { return a.name < b.name; });
    return readable;
}

// Without a signature the record is taken to have no return slot.
bool EventReader::hasReturnSlot() const {
    return m_signature && m_signature->result.name != "System.Void";
}

// The cast keeps the age in 32 bits, so it stays right when the clock wraps after the stamp: stamp
// 4294967290 and clock 10 give 16 ms.
EventOccurrence EventReader::read(const QLRTEvent& event) const {
    // The record's stamp is the host's clock; its age on that clock places it on the wall clock.
    const auto age = std::chrono::milliseconds(static_cast<uint32_t>(MilliSecs() - event.timeStamp));
    EventOccurrence occurrence{std::chrono::system_clock::now() - age, {}};
    const std::size_t first = hasReturnSlot() ? 1 : 0;
    // A negative count is raised to 0 before the cast, which would otherwise make it huge.
    const auto count = event.params ? static_cast<std::size_t>(std::max(event.numParams, 0)) : 0;
    // Subtracting first lines the index up with the signature's params: with a return slot and
    // three entries, entries 1 and 2 become arguments 0 and 1.
    for (std::size_t i = first; i < count; ++i)
        occurrence.arguments.push_back(argument(event.params[i], i - first));
    return occurrence;
}

EventArgument EventReader::argument(const QLRTEventParam& param, std::size_t index) const {
    // The record's own type name wins; the declared one only fills a gap.
    EventArgument shown{param.typeName ? param.typeName : "", nullptr, std::nullopt};
    if (shown.type.empty() && m_signature && index < m_signature->params.size())
        shown.type = m_signature->params[index].name;
    if (!param.hasContent || param.content.typeCode == 0) return shown; // null: an empty variant
    try {
        shown.value = valueOf(param.content, shown);
    } catch (const std::exception& failure) {
        shown.value = std::string("(unreadable: ") + failure.what() + ")";
    }
    return shown;
}

// Takes shown for two reasons: its type decides how characters are read, and objectValue adds
// properties to it.
json EventReader::valueOf(const QLRTVariantContent& content, EventArgument& shown) const {
    if (isDotNetRefnum(content))
        return objectValue(load<uint32_t>(static_cast<const uint8_t*>(content.data)), shown);
    const std::string hostType = hostTypeOf(content);
    if (hostType.empty()) return "(host type " + std::to_string(content.typeCode) + ")";
    const HostType parsed = HostType::parse(hostType);
    const DescribedType described = parsed.describe(QLRT_ALIGN_NATURAL); // the rule of variant contents
    json value = readHostData(described, static_cast<const uint8_t*>(content.data));
    // The host data holds plain numbers, so only the .NET type tells a Char from an integer.
    if (shown.type == "System.Char") return charText(value);
    if (shown.type == "System.Char[]" && value.is_array())
        for (auto& unit : value)
            unit = charText(unit);
    return value;
}

json EventReader::objectValue(uint32_t cookie, EventArgument& shown) const {
    // A cookie that can't be resolved throws, and argument shows it as "(unreadable: cookie 7 is
    // not live)".
    QLRTCookieEntry entry{};
    if (QLRTLookupCookie(cookie, &entry) != 0)
        throw std::runtime_error("cookie " + std::to_string(cookie) + " is not live");
    const std::optional<std::string> text = invokeToString(m_table, entry.objectId);
    // The class is taken from the object itself, so properties of a derived class appear even
    // where the handler declares a base class.
    ClassName cls = ClassName::ofObject(m_table, entry.objectId);
    if (const auto properties = propertiesOf(cls))
        shown.properties = readProperties(cls, entry.objectId, *properties);
    return text ? json(*text) : json(nullptr);
}

// A null answer is stored as well, so a class that isn't event arguments is not examined again at
// its next event. The shared pointer lets callers use the list after the lock is released.
std::shared_ptr<const std::vector<Member>> EventReader::propertiesOf(ClassName& cls) const {
    {
        std::lock_guard lock(m_classes->lock);
        if (auto known = m_classes->properties.find(cls.name()); known != m_classes->properties.end())
            return known->second;
    }
    // Looked up outside the lock, since it calls the library: two raisers may both look, and both keep the
    // first answer.
    auto listed = argumentProperties(m_table, cls);
    auto properties = listed ? std::make_shared<const std::vector<Member>>(std::move(*listed)) : nullptr;
    std::lock_guard lock(m_classes->lock);
    // emplace leaves an existing entry alone and returns it, so a raiser that lost the race drops
    // its own list.
    return m_classes->properties.emplace(cls.name(), std::move(properties)).first->second;
}

std::vector<ArgumentProperty> EventReader::readProperties(const ClassName& cls, int32_t id,
                                                          const std::vector<Member>& members) const {
    std::vector<ArgumentProperty> read;
    if (!m_picked) {
        for (const auto& m : members)
            read.push_back(readProperty(m_table, cls, id, m));
        return read;
    }
    // Names match exactly, case included. An unknown one yields a failed entry instead of
    // vanishing, so the output has one entry per picked name.
    for (const auto& name : *m_picked) {
        const auto m =
            std::find_if(members.begin(), members.end(), [&](const Member& p) { return p.name == name; });
        if (m == members.end())
            read.push_back(
                ArgumentProperty{name, std::nullopt, cls.name() + " has no readable property " + name});
        else
            read.push_back(readProperty(m_table, cls, id, *m));
    }
    return read;
}

} // namespace qlnet
