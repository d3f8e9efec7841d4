#pragma once
// A domain's container of generated event sinks: the dynamic assembly "DNEventRegAsm" with its transient
// module "DNEventRegMod", made at the domain's first registration and kept for the domain's life (sink
// types are never removed). The runtime's emit builders are not thread-safe, so defining the container and
// its types is serialised by this object's lock; dispatches never take it.
#include "platform/GcHandle.h"

#include <mutex>
#include <string_view>

#include <mono/metadata/object.h>

namespace ql {

class SinkAssembly {
  public:
    static constexpr const char* kAssemblyName = "DNEventRegAsm";
    static constexpr const char16_t* kModuleName = u"DNEventRegMod";

    // Hold while calling the members below.
    std::mutex& lock() { return m_lock; }

    // The module of sinks (a ModuleBuilder), defining the assembly first when the domain has none yet and
    // the module anew when the assembly has lost it. DNError 1173 when no module can be had.
    MonoObject* module();
    // The sink type of that name, or null (also when the domain has no sinks yet).
    MonoObject* findType(std::u16string_view typeName) const;

  private:
    mono::GcHandle m_assembly; // the AssemblyBuilder; empty until the first registration
    std::mutex m_lock;
};

} // namespace ql
