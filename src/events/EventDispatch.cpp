#include "EventDispatch.h"

#include "CallbackHandler.h"
#include "SinkSignature.h"
#include "TypeNames.h"

#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "reflect/DNObjUtils.h"

#include <mono/metadata/exception.h>

namespace ql {
namespace {

using mono::Method;

const Method kTypeGetType{"mscorlib", "System", "Type", "GetType(string)"};

// Every data area is this wide: any value of the host's variant type, or one answer of a concrete type.
constexpr std::size_t kDataAreaSize = 8;

TypeDescriptorRef variantDescriptor() noexcept {
    IqlTypeDescriptor* td = nullptr;
    const std::int32_t result = host::GetQLVariantTDForDotNet(&td);
    auto owner = TypeDescriptorRef::Adopt(td);
    if (result < 0) return {};
    return owner;
}

// An answer is read from, and released in, the data area only when its descriptor fits the area: a
// descriptor claiming more would have the converter run past the 8 bytes.
bool fitsDataArea(IqlTypeDescriptor* td) {
    std::int32_t size = 0;
    return td->lpVtbl->GetDataSize(td, &size) >= 0 && size >= 0 &&
           static_cast<std::size_t>(size) <= kDataAreaSize;
}

// Type.GetType of the record's name; none for a null or unresolvable name.
MonoObject* typeNamed(const char16_t* name) {
    if (!name || !*name) return nullptr;
    return kTypeGetType.call(nullptr, mono::str(name));
}

// Whether the sink can take `value` where it expects `klass` (null: no expectation known).
bool acceptable(MonoObject* value, MonoClass* klass) {
    return value && (!klass || mono_object_isinst(value, klass));
}

} // namespace

EventDispatch::EventDispatch(const CallbackInfo& info, MonoObject* returnType,
                             std::optional<std::int32_t> appDomain) noexcept
    : m_info(info), m_returnType(returnType), m_returnsValue(CallbackHandler::IsNotVoid(returnType)),
      m_variantTd(variantDescriptor()), m_served(appDomain.has_value()), m_converter(appDomain.value_or(0)) {
    m_converter.QLFreesCookies(false);
}

MonoObject* EventDispatch::run(MonoArray* arguments) noexcept {
    if (!m_variantTd) return nullptr;
    MonoObject* result = nullptr;
    try {
        prepare(arguments);
        m_count = m_record->numParams;
        m_params = m_record->params;
        m_shape.reserve(static_cast<std::size_t>(m_count));
        for (std::int32_t j = 0; j < m_count; ++j)
            m_shape.push_back({m_params[j], m_params[j]->data, m_params[j]->typeName});
        m_hostCalled = true;
        const std::int32_t status = host::EventCallbackVICall(reinterpret_cast<std::uint8_t*>(m_record));
        restoreShape();
        if (status == 0 && m_info.WantsReply()) result = readAnswers(arguments);
    } catch (...) {
        // The raiser never hears of it; what was read back stays.
    }
    return result;
}

void EventDispatch::prepare(MonoArray* arguments) {
    if (!m_served) mono::raise(mono_get_exception_invalid_operation("the domain has no event registrations"));
    const std::size_t n = arguments ? mono_array_length(arguments) : 0;
    m_record = static_cast<QLEventCbkInfo*>(DNObjUtils::Calloc(sizeof(QLEventCbkInfo)));
    m_record->appDomain = m_converter.AppDomainId();
    m_record->viReference = reinterpret_cast<void*>(m_info.ViReference);
    m_record->kind = QL_EVENT_KIND;
    m_record->eventType = m_info.Type;
    m_record->timeStamp = host::MilliSecs();
    m_record->cookie = reinterpret_cast<void*>(m_info.Cookie);
    m_record->userParameter = reinterpret_cast<void*>(m_info.UserParameter);
    m_record->numParams = static_cast<std::int32_t>(n);
    m_record->params = static_cast<QLEParamInfo**>(DNObjUtils::Calloc((n + 1) * sizeof(QLEParamInfo*)));

    std::size_t first = 0;
    if (m_returnsValue) {
        m_record->numParams = static_cast<std::int32_t>(n + 1);
        QLEParamInfo* slot = addSlot(0);
        m_converter.ConvertToQLType(nullptr, slot->data, slot->typeDescriptor);
        slot->typeName = DNObjUtils::ToUnicodeString(TypeNames::Of(mono::classOf(m_returnType)));
        first = 1;
    }
    for (std::size_t i = 0; i < n; ++i) {
        MonoObject* argument = mono_array_get(arguments, MonoObject*, i);
        QLEParamInfo* slot = addSlot(first + i);
        m_converter.ConvertToQLType(argument, slot->data, slot->typeDescriptor);
        if (argument)
            slot->typeName = DNObjUtils::ToUnicodeString(TypeNames::Of(mono_object_get_class(argument)));
    }
}

// Entered into the record before it is filled, so a failure part-way leaves nothing unowned.
QLEParamInfo* EventDispatch::addSlot(std::size_t index) {
    auto* slot = static_cast<QLEParamInfo*>(DNObjUtils::Calloc(sizeof(QLEParamInfo)));
    m_record->params[index] = slot;
    slot->data = DNObjUtils::Calloc(kDataAreaSize);
    IqlTypeDescriptor* td = m_variantTd.get();
    td->lpVtbl->AddRef(td);
    slot->typeDescriptor = td;
    return slot;
}

MonoObject* EventDispatch::readAnswers(MonoArray* arguments) {
    const SinkSignature sink = SinkSignature::forDispatch(m_info);
    MonoObject* result = nullptr;
    std::size_t first = 0;
    if (m_returnsValue) {
        first = 1;
        QLEParamInfo* slot = m_record->params[0];
        if (slot && slot->typeDescriptor && fitsDataArea(slot->typeDescriptor)) {
            MonoObject* value = m_converter.ConvertToObject(slot->data, slot->typeDescriptor, m_returnType);
            if (acceptable(value, mono::classOf(m_returnType))) result = value;
        }
    }
    const std::size_t count = static_cast<std::size_t>(m_record->numParams);
    for (std::size_t j = first; j < count; ++j) {
        QLEParamInfo* slot = m_record->params[j];
        if (!slot || !slot->typeDescriptor || !fitsDataArea(slot->typeDescriptor)) continue;
        const std::size_t index = j - first;
        MonoClass* expected = sink.parameterClass(index);
        MonoObject* original = arguments && index < mono_array_length(arguments)
                                   ? mono_array_get(arguments, MonoObject*, index)
                                   : nullptr;
        // The name is the one made from the argument's own class: that class is what it names.
        MonoObject* type =
            original ? mono::typeObject(mono_object_get_class(original)) : typeNamed(slot->typeName);
        if (!type && expected) type = mono::typeObject(expected);
        MonoObject* value = m_converter.ConvertToObject(slot->data, slot->typeDescriptor, type);
        if (acceptable(value, expected) && arguments && index < mono_array_length(arguments))
            mono_array_setref(arguments, index, value);
    }
    return result;
}

void EventDispatch::restoreShape() noexcept {
    m_record->numParams = m_count;
    m_record->params = m_params;
    for (std::size_t j = 0; j < m_shape.size(); ++j) {
        const Shape& shape = m_shape[j];
        m_params[j] = shape.slot;
        shape.slot->data = shape.data;
        shape.slot->typeName = shape.typeName;
    }
}

// Host data is ours to release when the host answers (reply flag) and when it never saw the record.
void EventDispatch::releaseHostData() noexcept {
    if (!m_record || !m_record->params || (m_hostCalled && !m_info.WantsReply())) return;
    for (std::int32_t j = 0; j < m_record->numParams; ++j) {
        QLEParamInfo* slot = m_record->params[j];
        if (!slot || !slot->typeDescriptor || !slot->data) continue;
        try {
            if (fitsDataArea(slot->typeDescriptor))
                m_converter.ReleaseQlData(slot->data, slot->typeDescriptor);
        } catch (...) {
        }
    }
}

EventDispatch::~EventDispatch() {
    m_variantTd = TypeDescriptorRef();
    try {
        m_converter.ReleaseCookies();
    } catch (...) {
    }
    releaseHostData();
    CallbackHandler::FreeCbkProcessInfo(m_record);
}

} // namespace ql
