#include "EventCallback.h"

#include "EventDecoder.h"
#include "EventSlot.h"

#include <cstddef>
#include <cstring>

namespace qlrt {

void EventCallback::set(QLRTEventCallback fn, void* user) {
    std::lock_guard lock(m_mutex);
    m_fn = fn;
    m_user = user;
}

void EventCallback::registerHandler(void* viReference, const EventRegistration& registration) {
    m_registry.add(viReference, registration);
}

bool EventCallback::unregisterHandler(void* viReference) {
    return m_registry.remove(viReference);
}

int32_t EventCallback::deliver(uint8_t* record) const {
    void* viReference = nullptr;
    // Read alone, and without assuming alignment: the raw callback may be handed any bytes.
    std::memcpy(&viReference, record + offsetof(QLEventCbkInfo, viReference), sizeof viReference);
    if (auto registration = m_registry.find(viReference))
        return deliverDecoded(reinterpret_cast<QLEventCbkInfo*>(record), *registration);

    QLRTEventCallback fn;
    void* user;
    {
        std::lock_guard lock(m_mutex);
        fn = m_fn;
        user = m_user;
    }
    if (fn != nullptr) return fn(record, user);
    // Nobody to deliver to, and no registration to say who releases the data: this host takes it, zeroing
    // the areas, so a library that releases it too (reply flag) finds nothing left to release.
    releaseEventData(reinterpret_cast<QLEventCbkInfo*>(record));
    return QLRT_ERR_NOT_FOUND;
}

int32_t EventCallback::deliverDecoded(QLEventCbkInfo* record, const EventRegistration& registration) const {
    int32_t result = QLRT_ERR_MEMORY;
    {
        EventDecoder decoded;
        if (decoded.decode(record)) result = registration.handler(decoded.event(), registration.user);
    }
    // Also when the handler was not called: without a reply the library leaves the data to this host.
    if ((registration.flags & QL_EVENT_REPLY_FLAG) == 0) releaseEventData(record);
    return result;
}

void EventCallback::releaseEventData(QLEventCbkInfo* record) {
    if (!record->params) return;
    for (int32_t i = 0; i < record->numParams; ++i)
        EventSlot(record->params[i]).releaseData();
}

} // namespace qlrt
