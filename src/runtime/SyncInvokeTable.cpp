#include "SyncInvokeTable.h"

#include "platform/Managed.h"

namespace ql {

SyncInvokeTable::SyncInvokeTable() {
    static const mono::Method kHashtableCtor{"mscorlib", "System.Collections", "Hashtable", ".ctor()"};
    MonoObject* table = mono_object_new(mono_domain_get(), kHashtableCtor.owner());
    kHashtableCtor.call(table);
    m_syncInvokeTable = mono::GcHandle(table);
}

} // namespace ql
