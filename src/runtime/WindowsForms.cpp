/*
 * Recognises a control by comparing the names in its class chain, and asks the thread stored in
 * the control whether it is still alive.
 */
#include "WindowsForms.h"

#include "platform/Managed.h"

#include <cstring>

#include <mono/metadata/class.h>

namespace ql::forms {
namespace {

const mono::Method kThreadIsAlive{"mscorlib", "System.Threading", "Thread", "get_IsAlive()"};

} // namespace

MonoClass* controlClassOf(MonoObject* object) {
    if (!object) return nullptr;
    for (MonoClass* klass = mono_object_get_class(object); klass; klass = mono_class_get_parent(klass)) {
        // The image name counts too, so a Control of the same namespace in another assembly is no
        // match. For a derived form the walk returns the base class itself, which is where
        // UiThreadHasEnded looks up the private field.
        if (std::strcmp(mono_class_get_name(klass), "Control") == 0 &&
            std::strcmp(mono_class_get_namespace(klass), "System.Windows.Forms") == 0 &&
            std::strcmp(mono_image_get_name(mono_class_get_image(klass)), "System.Windows.Forms") == 0)
            return klass;
    }
    return nullptr;
}

bool UiThreadHasEnded(MonoObject* object) {
    MonoClass* control = controlClassOf(object);
    if (!control) return false;
    // The platform keeps the thread that made the window in a private field; a build without it is simply
    // not checked.
    MonoClassField* field = mono_class_get_field_from_name(control, "creator_thread");
    if (!field) return false;
    MonoObject* thread = mono_field_get_value_object(mono_domain_get(), field, object);
    // A null or a value that is no Thread counts as not ended.
    if (!thread || !mono_object_isinst(thread, kThreadIsAlive.owner())) return false;
    return mono::unbox<MonoBoolean>(kThreadIsAlive.call(thread)) == 0;
}

} // namespace ql::forms
