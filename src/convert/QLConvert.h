#pragma once
// The domain's converter between host data, described by host type descriptors, and .NET values.
#include <mono/metadata/object.h>

namespace ql {

class QLConvert {
  public:
    // True when converting host data to `type` (a System.Type) yields an independent copy: primitives,
    // Decimal, DateTime, String, arrays and enumerations. Raises ArgumentNullException "type" for null.
    static bool CreatesCopy(MonoObject* type);
};

} // namespace ql
