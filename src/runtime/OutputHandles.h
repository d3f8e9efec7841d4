#pragma once
// The handles a call hands back in the host's output positions: a return slot, out arguments, an instance
// slot, a static property's value slot. The incoming handle of each position is checked before the member
// runs, so a stale one fails the call while nothing has happened yet, and is released only after the call
// succeeded; one the host passed in several positions is released once. Every new handle is made before any
// incoming one is released, so a failure while making them leaves each position as the host passed it.
#include "InlineList.h"

#include "core/ObjectId.h"

#include <cstddef>
#include <vector>

#include <mono/metadata/object.h>

namespace ql {

class OutputHandles {
  public:
    // Adds `slot` as the next output position; raises the handle's TARGET error when its incoming value is
    // not a live handle of this domain.
    void add(ObjectId& slot);

    // Stores ObjectId(valueOf(i)) in the i-th position added, for every position, and releases the incoming
    // handles.
    template <typename ValueOf> void replace(ValueOf valueOf) {
        Handles fresh;
        try {
            for (std::size_t i = 0; i < m_slots.size(); ++i)
                fresh.push_back(ObjectId(static_cast<MonoObject*>(valueOf(i))));
            store(fresh);
        } catch (...) {
            discard(fresh);
            throw;
        }
    }

  private:
    using Handles = InlineList<ObjectId, 4>;
    static void discard(Handles& fresh) noexcept;
    // Fails, if at all, before the first position changes.
    void store(const Handles& fresh);

    InlineList<ObjectId*, 4> m_slots;
};

} // namespace ql
