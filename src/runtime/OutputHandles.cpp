#include "OutputHandles.h"

#include <algorithm>
#include <array>
#include <vector>

namespace ql {
namespace {
constexpr std::size_t kInlineReleases = 8;
} // namespace

void OutputHandles::add(ObjectId& slot) {
    slot.Target();
    m_slots.push_back(&slot);
}

void OutputHandles::discard(Handles& fresh) noexcept {
    for (ObjectId& handle : fresh) {
        try {
            handle.Finalize();
        } catch (...) {
            // Made a moment ago by this call: nobody else can have released it.
        }
    }
}

void OutputHandles::store(const Handles& fresh) {
    // Nothing below may fail once the first position is overwritten: room for every release is made first.
    std::vector<ObjectId> heapReleased;
    if (m_slots.size() > kInlineReleases) heapReleased.resize(m_slots.size());
    std::array<ObjectId, kInlineReleases> inlineReleased{};
    ObjectId* released = m_slots.size() > kInlineReleases ? heapReleased.data() : inlineReleased.data();
    std::size_t releasedCount = 0;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        ObjectId incoming = *m_slots[i];
        *m_slots[i] = fresh[i];
        if (incoming.IsNull() ||
            std::find(released, released + releasedCount, incoming) != released + releasedCount)
            continue;
        released[releasedCount++] = incoming;
        try {
            incoming.Finalize();
        } catch (...) {
            // It was live when the call began; gone now means the host released it meanwhile, and there is
            // nothing left to release.
        }
    }
}

} // namespace ql
