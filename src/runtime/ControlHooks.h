#pragma once
// The hook that every control created for the host receives: when the control gets its window, a control
// embedded as an ActiveX control asks its container (IOleObject's client site) to show it.
#include <mono/metadata/object.h>

namespace ql {

class ControlHooks {
  public:
    // Attaches the handler to `control`'s HandleCreated event (a System.Windows.Forms.Control, in the current
    // domain); never detached.
    static void attachHandleCreated(MonoObject* control);
    // The handler itself, run on the thread that creates the control's window; nothing escapes it.
    static void Control_HandleCreated(MonoObject* sender, MonoObject* eventArgs) noexcept;
    // Binds the managed shim's internal call to the handler; once per process, before the first domain.
    static void registerInternalCalls();
};

} // namespace ql
