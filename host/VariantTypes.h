// Which host type a variant holds for a .NET type, as InitQlVarToDNTypeAndGetContents prepares it.
#pragma once

#include "Utf8.h"
#include "VariantTable.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace qlrt {

class VariantTypes {
  public:
    // The recorded type and a new descriptor (one reference) of the content for typeInfo; null for a type
    // the host cannot hold. Throws std::bad_alloc.
    TypeDescriptor* contentFor(const QLTypeInfo& typeInfo, VariantType& type) const;
    // A UTF-8 full name refused from now on; null lifts the refusal.
    void refuse(const char* typeName);

  private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_refused;
    std::atomic<bool> m_anyRefused{false}; // every variant asks; the lock only while a name is refused
};

} // namespace qlrt
