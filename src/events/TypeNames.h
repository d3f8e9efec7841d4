#pragma once
// The runtime's text of a class's Type (Type.ToString()), kept per class: every event slot is named by it,
// and asking the runtime each time costs more than the rest of a slot. Bounded; beyond the bound the
// runtime is asked each time.
#include <string>

#include <mono/metadata/class.h>

namespace ql {

class TypeNames {
  public:
    static std::u16string Of(MonoClass* klass);
    // The kept text itself, zero-terminated and in place for the process's life; null beyond the bound.
    static const char16_t* Kept(MonoClass* klass);
};

} // namespace ql
