// Where EventCallbackVICall delivers: the handler registered for the record's VI reference, given the record
// decoded, or else the raw callback a test or command-line host registered.
#pragma once

#include "EventRegistry.h"
#include "qlrt.h"

#include <cstdint>
#include <mutex>

namespace qlrt {

class EventCallback {
  public:
    void set(QLRTEventCallback fn, void* user);
    // Throws std::bad_alloc.
    void registerHandler(void* viReference, const EventRegistration& registration);
    bool unregisterHandler(void* viReference);

    // The handler's or callback's result; QLRT_ERR_NOT_FOUND when neither is registered, QLRT_ERR_MEMORY when
    // the record cannot be decoded. No lock is held during the call: it may call host functions,
    // re-register, or block for as long as it likes.
    int32_t deliver(uint8_t* record) const;

  private:
    int32_t deliverDecoded(QLEventCbkInfo* record, const EventRegistration& registration) const;
    // The data of an event that this host takes: the library will not release it.
    static void releaseEventData(QLEventCbkInfo* record);

    EventRegistry m_registry;
    mutable std::mutex m_mutex;
    QLRTEventCallback m_fn = nullptr;
    void* m_user = nullptr;
};

} // namespace qlrt
