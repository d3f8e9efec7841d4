#include "EventDispatch.h"

#include "CallbackHandler.h"
#include "EventRegistry.h"
#include "SinkSignature.h"
#include "TypeNames.h"

#include "platform/HostFunctions.h"
#include "platform/Managed.h"
#include "reflect/DNObjUtils.h"

#include <algorithm>
#include <cstring>

#include <mono/metadata/exception.h>

namespace ql {
namespace {

using mono::Method;

const Method kTypeGetType{"mscorlib", "System", "Type", "GetType(string)"};

constexpr std::size_t kDataAreaSize = EventDispatch::kDataAreaSize;

TypeDescriptorRef variantDescriptorFor(EventRegistry* registry) noexcept {
    return registry ? registry->variantDescriptor() : EventRegistry::hostVariantDescriptor();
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
                             EventRegistry* registry) noexcept
    : m_info(info), m_returnType(returnType), m_returnsValue(CallbackHandler::IsNotVoid(returnType)),
      m_variantTd(variantDescriptorFor(registry)), m_served(registry && registry->appDomainId()),
      m_converter(registry ? registry->appDomainId().value_or(0) : 0) {
    m_converter.QLFreesCookies(false);
}

MonoObject* EventDispatch::run(MonoArray* arguments) noexcept {
    if (!m_variantTd) return nullptr;
    MonoObject* result = nullptr;
    try {
        prepare(arguments);
        m_count = m_record->numParams;
        m_params = m_record->params;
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
    const std::size_t first = m_returnsValue ? 1 : 0;
    QLEventCbkInfo* record = newRecord(n, n + first);
    record->appDomain = m_converter.AppDomainId();
    record->viReference = reinterpret_cast<void*>(m_info.ViReference);
    record->kind = QL_EVENT_KIND;
    record->eventType = m_info.Type;
    record->timeStamp = host::MilliSecs();
    record->cookie = reinterpret_cast<void*>(m_info.Cookie);
    record->userParameter = reinterpret_cast<void*>(m_info.UserParameter);
    record->numParams = static_cast<std::int32_t>(n + first);

    if (m_returnsValue) {
        QLEParamInfo* slot = addSlot(0);
        m_converter.ConvertToQLType(nullptr, slot->data, slot->typeDescriptor);
        nameSlot(0, mono::classOf(m_returnType));
    }
    for (std::size_t i = 0; i < n; ++i) {
        MonoObject* argument = mono_array_get(arguments, MonoObject*, i);
        QLEParamInfo* slot = addSlot(first + i);
        m_converter.ConvertToQLType(argument, slot->data, slot->typeDescriptor);
        if (argument) nameSlot(first + i, mono_object_get_class(argument));
    }
}

// Room for `arguments` plus one parameter pointers and `slots` parameter records: inside this dispatch when
// they fit, else from the heap, where the record is this dispatch's before anything else is allocated.
QLEventCbkInfo* EventDispatch::newRecord(std::size_t arguments, std::size_t slots) {
    if (slots <= kInlineSlots) {
        m_inline = true;
        m_storage.record = QLEventCbkInfo{};
        std::fill_n(m_storage.params, arguments + 1, nullptr);
        m_storage.record.params = m_storage.params;
        m_shape = m_inlineShape.data();
        m_record = &m_storage.record;
        return m_record;
    }
    m_heapShape.resize(slots);
    m_shape = m_heapShape.data();
    m_record = static_cast<QLEventCbkInfo*>(DNObjUtils::Calloc(sizeof(QLEventCbkInfo)));
    m_record->params =
        static_cast<QLEParamInfo**>(DNObjUtils::Calloc((arguments + 1) * sizeof(QLEParamInfo*)));
    return m_record;
}

// Entered into the record before it is filled, so a failure part-way leaves nothing unowned.
QLEParamInfo* EventDispatch::addSlot(std::size_t index) {
    QLEParamInfo* slot;
    if (m_inline) {
        slot = &m_storage.slots[index];
        *slot = QLEParamInfo{};
        m_record->params[index] = slot;
        std::memset(m_storage.data[index], 0, kDataAreaSize);
        slot->data = m_storage.data[index];
    } else {
        slot = static_cast<QLEParamInfo*>(DNObjUtils::Calloc(sizeof(QLEParamInfo)));
        m_record->params[index] = slot;
        slot->data = DNObjUtils::Calloc(kDataAreaSize);
    }
    m_shape[index] = Shape{slot, slot->data, nullptr, false};
    m_made = index + 1;
    IqlTypeDescriptor* td = m_variantTd.get();
    td->lpVtbl->AddRef(td);
    slot->typeDescriptor = td;
    return slot;
}

// The class's kept name where there is one; a copy of its own only beyond the kept names' bound.
void EventDispatch::nameSlot(std::size_t index, MonoClass* klass) {
    Shape& shape = m_shape[index];
    if (const char16_t* kept = TypeNames::Kept(klass)) {
        shape.typeName = const_cast<char16_t*>(kept);
    } else {
        shape.typeName = DNObjUtils::ToUnicodeString(TypeNames::Of(klass));
        shape.ownsName = true;
    }
    shape.slot->typeName = shape.typeName;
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
    for (std::size_t j = 0; j < m_made; ++j) {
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

// Every descriptor a slot holds is given back; names are freed only where they are copies of this dispatch.
void EventDispatch::releaseRecord() noexcept {
    if (!m_record) return;
    for (std::size_t j = 0; j < m_made; ++j)
        if (!m_shape[j].ownsName) m_shape[j].slot->typeName = nullptr;
    if (!m_inline) {
        CallbackHandler::FreeCbkProcessInfo(m_record);
    } else {
        for (std::size_t j = 0; j < m_made; ++j) {
            QLEParamInfo* slot = m_shape[j].slot;
            if (IqlTypeDescriptor* td = slot->typeDescriptor) td->lpVtbl->Release(td);
            slot->typeDescriptor = nullptr;
            DNObjUtils::FreeUnicodeString(slot->typeName);
            slot->typeName = nullptr;
        }
    }
    m_record = nullptr;
}

EventDispatch::~EventDispatch() {
    m_variantTd = TypeDescriptorRef();
    try {
        m_converter.ReleaseCookies();
    } catch (...) {
    }
    releaseHostData();
    releaseRecord();
}

} // namespace ql
