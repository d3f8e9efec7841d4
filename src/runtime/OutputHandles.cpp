#include "OutputHandles.h"

#include <algorithm>

namespace ql {

void OutputHandles::add(ObjectId& slot) {
    slot.Target();
    m_slots.push_back(&slot);
}

void OutputHandles::discard(std::vector<ObjectId>& fresh) noexcept {
    for (ObjectId& handle : fresh) {
        try {
            handle.Finalize();
        } catch (...) {
            // Made a moment ago by this call: nobody else can have released it.
        }
    }
}

void OutputHandles::store(const std::vector<ObjectId>& fresh) {
    std::vector<ObjectId> released;
    released.reserve(m_slots.size()); // nothing below may fail once the first position is overwritten
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        ObjectId incoming = *m_slots[i];
        *m_slots[i] = fresh[i];
        if (incoming.IsNull() || std::find(released.begin(), released.end(), incoming) != released.end())
            continue;
        released.push_back(incoming);
        try {
            incoming.Finalize();
        } catch (...) {
            // It was live when the call began; gone now means the host released it meanwhile, and there is
            // nothing left to release.
        }
    }
}

} // namespace ql
