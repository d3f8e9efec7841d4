#pragma once
// The domain's table of objects whose calls run on a control's UI thread: keys are objects obtained through
// a control, compared by their own equality (a managed Hashtable), values weak handles to the control. This
// build makes the table with its domain's runtime; the marshalling operations come with the UI services.
#include "platform/GcHandle.h"

#include <mutex>

namespace ql {

class SyncInvokeTable {
  public:
    // An empty table with a new lock; in the domain the table belongs to.
    SyncInvokeTable();
    SyncInvokeTable(const SyncInvokeTable&) = delete;
    SyncInvokeTable& operator=(const SyncInvokeTable&) = delete;

  private:
    std::recursive_mutex m_lock; // re-entrant: a lookup that finds a dead control removes it under the lock
    mono::GcHandle m_syncInvokeTable;
};

} // namespace ql
