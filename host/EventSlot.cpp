#include "EventSlot.h"

#include "HostRuntime.h"
#include "TypeDescriptors.h"

#include <cstring>

namespace qlrt {

void EventSlot::describe(QLRTEventParam& param) const {
    param.record = m_record;
    param.hasContent = 0;
    param.content = QLRTVariantContent{};
    if (!hasDataArea() || !m_record->typeDescriptor) return;
    const TypeDescriptor* td = TypeDescriptor::find(m_record->typeDescriptor);
    if (!td || td->shape() != TypeDescriptor::Shape::Variant) return;
    QlVariant* variant = nullptr;
    std::memcpy(&variant, m_record->data, sizeof variant);
    // An empty slot (a null variant) or one the host does not know has no content; neither is misuse here.
    if (variant && HostRuntime::instance().variants.describe(variant, &param.content)) param.hasContent = 1;
}

bool EventSlot::fitsDataArea(IqlTypeDescriptor* td) {
    int32_t size = -1;
    return td->lpVtbl->GetDataSize(td, &size) == 0 && size >= 0 &&
           static_cast<uint32_t>(size) <= kDataAreaSize;
}

void EventSlot::releaseData() const {
    if (!hasDataArea() || !m_record->typeDescriptor) return;
    IqlTypeDescriptor* td = m_record->typeDescriptor;
    int32_t size = -1;
    // Through the descriptor's own table, so that a descriptor of any host is released as it describes.
    if (td->lpVtbl->GetDataSize(td, &size) != 0 || size < 0 || static_cast<uint32_t>(size) > kDataAreaSize)
        return;
    auto* begin = static_cast<uint8_t*>(m_record->data);
    if (td->lpVtbl->DisposeData(td, begin, begin + size) != 0) return;
    std::memset(begin, 0, kDataAreaSize);
}

void EventSlot::answer(IqlTypeDescriptor* td, const void* value, uint32_t size) const {
    if (!hasDataArea()) return;
    td->lpVtbl->AddRef(td); // first: the answer may be the descriptor that the slot holds now
    clear();
    m_record->typeDescriptor = td;
    std::memset(m_record->data, 0, kDataAreaSize);
    std::memcpy(m_record->data, value, size);
}

void EventSlot::clear() const {
    if (!m_record) return;
    releaseData();
    if (IqlTypeDescriptor* td = m_record->typeDescriptor) td->lpVtbl->Release(td);
    m_record->typeDescriptor = nullptr;
}

} // namespace qlrt
