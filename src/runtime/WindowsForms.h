#pragma once
// What the object runtime asks of Windows Forms controls without loading Windows Forms into a domain that
// has none: a control is recognised by its class chain.
#include <mono/metadata/object.h>

namespace ql::forms {

// The System.Windows.Forms.Control class in `object`'s class chain, or null when it is no control.
MonoClass* controlClassOf(MonoObject* object);

// True when `object` is a control whose window was made by a thread that has since ended. Such a control
// never runs a call marshalled to it: this runtime's Control.Invoke then waits for ever.
bool UiThreadHasEnded(MonoObject* object);

} // namespace ql::forms
