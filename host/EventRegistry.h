// The handlers a host registered for its callback VIs, by VI reference.
#pragma once

#include "qlrt.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

namespace qlrt {

struct EventRegistration {
    uint32_t flags = 0; // as given to DNRegisterEvent; only QL_EVENT_REPLY_FLAG is read
    QLRTEventHandler handler = nullptr;
    void* user = nullptr;
};

class EventRegistry {
  public:
    // Replaces an earlier registration of viReference. Throws std::bad_alloc.
    void add(void* viReference, const EventRegistration& registration);
    bool remove(void* viReference);
    // A copy, so that the handler runs without the table's lock: it may block, re-register or unregister.
    std::optional<EventRegistration> find(void* viReference) const;

  private:
    mutable std::shared_mutex m_mutex;
    std::unordered_map<void*, EventRegistration> m_registrations;
    // Every event reads the table, on many threads at once: each thread keeps its last answer while no
    // registration changed it.
    std::atomic<uint64_t> m_version{1};
};

} // namespace qlrt
