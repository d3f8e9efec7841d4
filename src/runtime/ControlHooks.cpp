/*
 * Asks the container hosting a Windows Forms control to show it once the control's window handle
 * exists. attachHandleCreated subscribes a managed shim method to the event, and the internal call
 * registered here leads from managed code to Control_HandleCreated. That walks from the control's
 * COM identity to its IOleObject, then to the client site, and stops quietly where a step yields
 * nothing. The internal call must be registered before managed code first uses it.
 */
#include "ControlHooks.h"

#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"
#include "reflect/ComPtr.h"
#include "reflect/Reflection.h"

#include "quorlan110.h"

#include <mono/metadata/exception.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;

const Method kAddHandleCreated{"System.Windows.Forms", "System.Windows.Forms", "Control",
                               "add_HandleCreated(System.EventHandler)"};

constexpr QLGuid kIidIOleObject{0x00000112, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

IUnknown* comIdentityOf(MonoObject* object) {
    MonoObject* boxed = reflect::kMarshalGetIUnknownForObject.call(nullptr, object);
    // The box is an IntPtr; the reference it carries passes to the caller.
    return boxed ? mono::unbox<IUnknown*>(boxed) : nullptr;
}

// Declared in this order, so the site goes first, then the IOleObject, then the identity.
void showInContainer(MonoObject* control) {
    // Takes over that reference without adding another, so each return path releases it once.
    const auto identity = ComPtr<IUnknown>::steal(comIdentityOf(control));
    if (!identity) return;
    ComPtr<IOleObject> oleObject;
    if (identity->lpVtbl->QueryInterface(identity.get(), &kIidIOleObject,
                                         reinterpret_cast<void**>(oleObject.put())) < 0 ||
        !oleObject)
        return;
    ComPtr<IOleClientSite> site;
    // A control without a container has no site, even when the call succeeds.
    if (oleObject->lpVtbl->GetClientSite(oleObject.get(), site.put()) < 0 || !site) return;
    site->lpVtbl->ShowObject(site.get());
}

void handleCreatedIcall(MonoObject* sender, MonoObject* eventArgs) {
    ControlHooks::Control_HandleCreated(sender, eventArgs);
}

} // namespace

void ControlHooks::attachHandleCreated(MonoObject* control) {
    MonoClass* shims = mono::ManagedRuntime::ownClass("NativeShims");
    if (!shims)
        mono::raise(mono_get_exception_type_load(mono::str(u"Orvanta.Quorlan110.NativeShims"), nullptr));
    MonoMethod* handler = mono::findMethod(shims, "OnControlHandleCreated");
    MonoClass* handlerType = mono::frameworkClass("mscorlib", "System", "EventHandler");
    // CreateDelegate takes a reflection MethodInfo, not the runtime's method pointer.
    auto* method = reinterpret_cast<MonoObject*>(mono_method_get_object(mono_domain_get(), handler, shims));
    MonoObject* callback = reflect::kCreateDelegate.call(nullptr, mono::typeObject(handlerType), method);
    kAddHandleCreated.call(control, callback);
}

// An exception escaping a noexcept function would end the process, so all are stopped inside.
void ControlHooks::Control_HandleCreated(MonoObject* sender, MonoObject*) noexcept {
    try {
        mono::ManagedScope scope(mono_domain_get());
        if (sender) showInContainer(sender);
    } catch (...) {
        // The window is made either way; a container that cannot be reached is not the control's failure.
    }
}

void ControlHooks::registerInternalCalls() {
    // The text must match the managed declaration's namespace, class and method exactly.
    mono_add_internal_call("Orvanta.Quorlan110.NativeShims::ControlHandleCreated",
                           reinterpret_cast<const void*>(&handleCreatedIcall));
}

} // namespace ql
