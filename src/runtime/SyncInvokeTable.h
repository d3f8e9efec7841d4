#pragma once
// The domain's table of objects whose calls run on a control's UI thread: keys are objects obtained through
// a control, compared by their own equality (a managed Hashtable), values weak handles to the control. It
// also decides when a reflection call is marshalled to a control's thread and runs it there.
#include "platform/GcHandle.h"
#include "platform/Managed.h"

#include <mutex>

#include <mono/metadata/object.h>

namespace ql {

class CallPlan;

class SyncInvokeTable {
  public:
    // An empty table with a new lock; in the domain the table belongs to.
    SyncInvokeTable();
    SyncInvokeTable(const SyncInvokeTable&) = delete;
    SyncInvokeTable& operator=(const SyncInvokeTable&) = delete;

    // Registers `key` (an object obtained through `control`, an ISynchronizeInvoke) with a weak handle to the
    // control, replacing the entry of an equal key. A null key raises ArgumentNullException.
    void AddControl(MonoObject* key, MonoObject* control);
    // Drops the entry of `key`; an absent key changes nothing. A null key raises ArgumentNullException.
    void RemoveControl(MonoObject* key);
    // The control registered for `key`, or null; an entry whose control was collected is removed. A null
    // key raises ArgumentNullException.
    MonoObject* LookupControl(MonoObject* key);

    // The UI object of a call's target: the target itself when it implements ISynchronizeInvoke and is not a
    // transparent proxy, else LookupControl(target); null when there is none. A null target raises
    // ArgumentNullException.
    MonoObject* UiObjectOf(MonoObject* target);

    // The reflection call, run on `uiObject`'s thread through ISynchronizeInvoke.Invoke when uiObject is not
    // null and its InvokeRequired is true, else directly on the calling thread. `method` is a MethodBase,
    // `property` a PropertyInfo; `arguments` is the object[] the method receives (by-reference results are
    // left in it). Exceptions of the call travel as the runtime raises them (TargetInvocationException).
    // With a plan, a call on the calling thread goes straight to the runtime's invoke when the plan allows.
    // A property of a transparent proxy is reached through its accessor method, as this runtime's
    // PropertyInfo.GetValue cannot read through a proxy.
    MonoObject* InvokeMethod(MonoObject* uiObject, MonoObject* method, MonoObject* target,
                             MonoArray* arguments, const CallPlan* plan = nullptr);
    MonoObject* GetValue(MonoObject* uiObject, MonoObject* property, MonoObject* target);
    void SetValue(MonoObject* uiObject, MonoObject* property, MonoObject* target, MonoObject* value);

    // After an instance call or property get with a UI object: registers `value` with it, unless the value
    // is null, the UI object is null, or the value's type implements ISynchronizeInvoke.
    void RegisterResult(MonoObject* value, MonoObject* uiObject);

  private:
    // The delegate of `delegateClass` bound to `member`'s `bound` method, made once per member: making one
    // costs more than the marshalled call itself. `cache` is one of the m_*Delegates tables.
    MonoObject* delegateFor(const mono::GcHandle& cache, const char* delegateClass, MonoObject* member,
                            const mono::Method& bound);

    std::recursive_mutex m_lock; // re-entrant: a lookup that finds a dead control removes it under the lock
    mono::GcHandle m_syncInvokeTable;
    // Member (MethodBase or PropertyInfo) to its bound delegate, one table per delegate type; under m_lock.
    mono::GcHandle m_invokeDelegates, m_getValueDelegates, m_setValueDelegates;
};

} // namespace ql
