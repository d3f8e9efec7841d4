#include "EventCallback.h"

namespace qlrt {

void EventCallback::set(QLRTEventCallback fn, void* user) {
    std::lock_guard lock(m_mutex);
    m_fn = fn;
    m_user = user;
}

int32_t EventCallback::deliver(uint8_t* record) const {
    QLRTEventCallback fn;
    void* user;
    {
        std::lock_guard lock(m_mutex);
        fn = m_fn;
        user = m_user;
    }
    if (fn == nullptr) return QLRT_ERR_NOT_FOUND;
    return fn(record, user);
}

} // namespace qlrt
