#pragma once
// Making managed objects from tests, in the default domain.
#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/ManagedScope.h"

#include <mono/metadata/object.h>
#include <string>

namespace qltest {

// Enters the default domain on this thread (the runtime is started first).
class InDefaultDomain {
  public:
    InDefaultDomain();

  private:
    ql::mono::ManagedScope m_scope;
};

// new Type(message) or new Type(message, inner) for an exception type of mscorlib.
MonoObject* newException(const char* ns, const char* name, const std::u16string& message,
                         MonoObject* inner = nullptr);

} // namespace qltest
