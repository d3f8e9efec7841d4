#pragma once
// The descriptions that variants are prepared for, kept per class. Describing a type reads its names, its
// assembly and the assembly's location through reflection: far too slow to repeat for every value that an
// event hands to the host. A description is fixed for the life of its class, and the host only reads it
// during the call, so one copy per class serves every call. Enumerations (whose description holds their
// item table) and classes beyond the cache's bound are described afresh each time.
#include "quorlan110.h"

#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

namespace ql {

class TypeInfoCache {
  public:
    // The kept description of klass, or null when it is not kept.
    static const QLTypeInfo* find(MonoClass* klass);
    // Keeps a copy of `filled` (the description of klass) and answers it; null when it cannot be kept.
    static const QLTypeInfo* keep(MonoClass* klass, const QLTypeInfo& filled);
};

} // namespace ql
