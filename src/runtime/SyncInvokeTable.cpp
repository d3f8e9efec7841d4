/*
 * Runs reflected method calls and property reads and writes on the thread a UI object demands, and
 * remembers which UI object belongs to an object that does not implement ISynchronizeInvoke. Given
 * a UI object, a call goes straight to reflection or a CallPlan when no thread switch is required;
 * otherwise a cached delegate bound to the member is passed to the UI object's Invoke. The
 * association table and the delegate caches are managed Hashtables used under m_lock, which is not
 * held while a member runs. Table entries refer to UI objects through weak handles, so being
 * registered does not keep a control alive.
 */
#include "SyncInvokeTable.h"
#include "CallPlan.h"

#include "WindowsForms.h"

#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"

#include <cstdint>

#include <mono/metadata/exception.h>
#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;

const Method kHashtableCtor{"mscorlib", "System.Collections", "Hashtable", ".ctor()"};
const Method kHashtableGet{"mscorlib", "System.Collections", "Hashtable", "get_Item(object)"};
const Method kHashtableSet{"mscorlib", "System.Collections", "Hashtable", "set_Item(object,object)"};
const Method kHashtableRemove{"mscorlib", "System.Collections", "Hashtable", "Remove(object)"};
// Static, like CreateDelegate below, so both are called with a null receiver.
const Method kIsTransparentProxy{"mscorlib", "System.Runtime.Remoting", "RemotingServices",
                                 "IsTransparentProxy(object)"};
const Method kCreateDelegate{"mscorlib", "System", "Delegate",
                             "CreateDelegate(System.Type,object,System.Reflection.MethodInfo)"};
const Method kMethodBaseInvoke{"mscorlib", "System.Reflection", "MethodBase", "Invoke(object,object[])"};
const Method kPropertyGetValue{"mscorlib", "System.Reflection", "PropertyInfo", "GetValue(object,object[])"};
const Method kPropertySetValue{"mscorlib", "System.Reflection", "PropertyInfo",
                               "SetValue(object,object,object[])"};
const Method kGetGetMethod{"mscorlib", "System.Reflection", "PropertyInfo", "GetGetMethod(bool)"};
const Method kGetSetMethod{"mscorlib", "System.Reflection", "PropertyInfo", "GetSetMethod(bool)"};
const Method kInvokeRequired{"System", "System.ComponentModel", "ISynchronizeInvoke", "get_InvokeRequired()"};
const Method kSyncInvoke{"System", "System.ComponentModel", "ISynchronizeInvoke",
                         "Invoke(System.Delegate,object[])"};

MonoClass* syncInvokeClass() {
    return kInvokeRequired.owner();
}

MonoClass* ownClass(const char* name) {
    MonoClass* klass = mono::ManagedRuntime::ownClass(name);
    if (!klass) mono::raise(mono_get_exception_type_load(mono::str(u"Orvanta.Quorlan110"), nullptr));
    return klass;
}

// `name` is the parameter name the ArgumentNullException reports. Callers check before they take
// the lock or allocate a handle.
void requireKey(MonoObject* key, const char* name) {
    if (!key) mono::raise(mono_get_exception_argument_null(name));
}

// One weak GC handle, freed unless handed over: the table's values.
class WeakHandle {
  public:
    // The false turns resurrection tracking off: the target reads as null once the control has
    // become unreachable, even if its finalizer has yet to run.
    explicit WeakHandle(MonoObject* object) : m_handle(mono_gchandle_new_weakref(object, false)) {}
    ~WeakHandle() {
        if (m_handle) mono_gchandle_free(m_handle);
    }
    // A copy would free the same handle a second time.
    WeakHandle(const WeakHandle&) = delete;
    WeakHandle& operator=(const WeakHandle&) = delete;
    std::uint32_t value() const { return m_handle; }
    // Zero is never a valid handle, so it tells the destructor that the handle has a new owner.
    void release() { m_handle = 0; }

  private:
    std::uint32_t m_handle;
};

// Table values box the weak handle's value; the table is the handle's only owner.
MonoObject* boxHandle(std::uint32_t handle) {
    // The cast keeps the bits, so large handles survive the round trip: 0x80000001 is boxed as
    // -2147483647, and unboxHandle turns it back into 0x80000001.
    return mono::boxInt32(static_cast<std::int32_t>(handle));
}

std::uint32_t unboxHandle(MonoObject* boxed) {
    return static_cast<std::uint32_t>(mono::unbox<std::int32_t>(boxed));
}

// A delegate of `delegateClass` bound to `receiver`'s own implementation of `member`.
MonoObject* boundDelegate(const char* delegateClass, MonoObject* receiver, const Method& member) {
    // The members passed here are declared on abstract reflection classes, so the override that
    // the receiver's class supplies is resolved first. The delegate is closed over the receiver:
    // its arguments are only those of the member, such as target and argument array for Invoke.
    MonoMethod* method = mono_object_get_virtual_method(receiver, member.get());
    auto* info = reinterpret_cast<MonoObject*>(
        mono_method_get_object(mono_domain_get(), method, mono_method_get_class(method)));
    return kCreateDelegate.call(nullptr, mono::typeObject(ownClass(delegateClass)), receiver, info);
}

MonoObject* newHashtable() {
    MonoObject* table = mono_object_new(mono_domain_get(), kHashtableCtor.owner());
    kHashtableCtor.call(table);
    return table;
}

// A null UI object means no thread affinity, so the caller's own thread will do.
bool invokeRequired(MonoObject* uiObject) {
    return uiObject && mono::unbox<MonoBoolean>(kInvokeRequired.call(uiObject)) != 0;
}

bool isTransparentProxy(MonoObject* object) {
    return object && mono::unbox<MonoBoolean>(kIsTransparentProxy.call(nullptr, object)) != 0;
}

MonoObject* invokeOnUiThread(MonoObject* uiObject, MonoObject* callback, MonoArray* arguments) {
    // Checked first because Invoke is synchronous: it waits for the callback, which an ended
    // thread would never run.
    if (forms::UiThreadHasEnded(uiObject))
        mono::raise(mono_get_exception_invalid_operation(
            "The thread that made this control's window has ended, so no call can run on it."));
    return kSyncInvoke.call(uiObject, callback, arguments);
}

} // namespace

// Getter and setter delegates need separate caches because both are keyed by the same
// PropertyInfo.
SyncInvokeTable::SyncInvokeTable()
    : m_syncInvokeTable(newHashtable()), m_invokeDelegates(newHashtable()),
      m_getValueDelegates(newHashtable()), m_setValueDelegates(newHashtable()) {}

MonoObject* SyncInvokeTable::delegateFor(const mono::GcHandle& cache, const char* delegateClass,
                                         MonoObject* member, const Method& bound) {
    {
        std::lock_guard lock(m_lock);
        if (MonoObject* kept = kHashtableGet.call(cache.target(), member)) return kept;
    }
    // Made outside the lock; a thread that made one at the same moment keeps its own, equal delegate.
    MonoObject* made = boundDelegate(delegateClass, member, bound);
    std::lock_guard lock(m_lock);
    // set_Item overwrites an entry another thread stored meanwhile, where Hashtable.Add would
    // raise on the duplicate key.
    kHashtableSet.call(cache.target(), member, made);
    return made;
}

void SyncInvokeTable::AddControl(MonoObject* key, MonoObject* control) {
    requireKey(key, "key");
    // Until release() below, this object owns the handle, so a failure while boxing or storing it
    // frees it and leaves any earlier entry intact.
    WeakHandle weak(control);
    std::lock_guard lock(m_lock);
    MonoObject* table = m_syncInvokeTable.target();
    MonoObject* earlier = kHashtableGet.call(table, key);
    kHashtableSet.call(table, key, boxHandle(weak.value()));
    weak.release(); // the table owns it now
    // The replaced entry's handle has no other owner.
    if (earlier) mono_gchandle_free(unboxHandle(earlier));
}

void SyncInvokeTable::RemoveControl(MonoObject* key) {
    requireKey(key, "key");
    std::lock_guard lock(m_lock);
    MonoObject* table = m_syncInvokeTable.target();
    MonoObject* entry = kHashtableGet.call(table, key);
    if (!entry) return;
    // Removed before the handle is freed, so the table never holds the number of a freed handle,
    // which the runtime may give out again.
    kHashtableRemove.call(table, key);
    mono_gchandle_free(unboxHandle(entry));
}

MonoObject* SyncInvokeTable::LookupControl(MonoObject* key) {
    requireKey(key, "key");
    std::lock_guard lock(m_lock);
    MonoObject* entry = kHashtableGet.call(m_syncInvokeTable.target(), key);
    if (!entry) return nullptr;
    MonoObject* control = mono_gchandle_get_target(unboxHandle(entry));
    // The control has been collected, so its entry is dropped on this lookup. RemoveControl takes
    // m_lock again on the same thread, which requires a recursive mutex.
    if (!control) RemoveControl(key);
    return control;
}

// Null means that no UI object is known; passed on to InvokeMethod, GetValue or SetValue, it makes
// the call run on the current thread.
MonoObject* SyncInvokeTable::UiObjectOf(MonoObject* target) {
    requireKey(target, "target");
    // A proxy is never asked about its interfaces: that would be a call into the remote process.
    if (!isTransparentProxy(target) && mono_object_isinst(target, syncInvokeClass())) return target;
    return LookupControl(target);
}

MonoObject* SyncInvokeTable::InvokeMethod(MonoObject* uiObject, MonoObject* method, MonoObject* target,
                                          MonoArray* arguments, const CallPlan* plan) {
    if (!invokeRequired(uiObject)) {
        MonoObject* result = nullptr;
        // When tryInvoke returns false, the call falls through to reflection. A true return with a
        // null result is still a completed call.
        if (plan && plan->tryInvoke(target, arguments, result)) return result;
        return kMethodBaseInvoke.call(method, target, arguments);
    }
    MonoObject* callback = delegateFor(m_invokeDelegates, "InvokeDelegate", method, kMethodBaseInvoke);
    // The argument array travels as one nested element, because the delegate takes two parameters:
    // for three arguments the outer array still has length 2.
    return invokeOnUiThread(uiObject, callback,
                            mono::objectArray({target, reinterpret_cast<MonoObject*>(arguments)}));
}

// This runtime's PropertyInfo.GetValue calls a cached accessor delegate that passes a transparent proxy
// as `this` straight to the accessor's body, which then reads the proxy's own memory as the remote type's
// fields (a crash). For a proxy the accessor method itself is invoked: that call goes through the proxy.
MonoObject* SyncInvokeTable::GetValue(MonoObject* uiObject, MonoObject* property, MonoObject* target) {
    // A property without a getter yields null here and continues on the ordinary path. The true
    // also admits non-public accessors.
    if (isTransparentProxy(target))
        if (MonoObject* getter = kGetGetMethod.call(property, MonoBoolean{1}))
            return InvokeMethod(uiObject, getter, target, nullptr);
    if (!invokeRequired(uiObject)) return kPropertyGetValue.call(property, target, nullptr);
    MonoObject* callback = delegateFor(m_getValueDelegates, "GetValueDelegate", property, kPropertyGetValue);
    // The trailing null is GetValue's index array: the property is read without index parameters.
    return invokeOnUiThread(uiObject, callback, mono::objectArray({target, nullptr}));
}

void SyncInvokeTable::SetValue(MonoObject* uiObject, MonoObject* property, MonoObject* target,
                               MonoObject* value) {
    if (isTransparentProxy(target))
        if (MonoObject* setter = kGetSetMethod.call(property, MonoBoolean{1})) {
            // A setter takes the new value as its only argument, hence the array of one.
            InvokeMethod(uiObject, setter, target, mono::objectArray({value}));
            return;
        }
    if (!invokeRequired(uiObject)) {
        kPropertySetValue.call(property, target, value, nullptr);
        return;
    }
    MonoObject* callback = delegateFor(m_setValueDelegates, "SetValueDelegate", property, kPropertySetValue);
    invokeOnUiThread(uiObject, callback, mono::objectArray({target, value, nullptr}));
}

// Ties a value to the UI object it came with, so that UiObjectOf(value) can find that object
// later. Registering the value again replaces its entry.
void SyncInvokeTable::RegisterResult(MonoObject* value, MonoObject* uiObject) {
    if (!value || !uiObject || mono_object_isinst(value, syncInvokeClass())) return;
    AddControl(value, uiObject);
}

} // namespace ql
