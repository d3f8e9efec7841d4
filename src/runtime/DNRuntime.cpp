#include "DNRuntime.h"

namespace ql {

DNRuntime::DNRuntime(std::int32_t appDomain) : m_appDomain(appDomain), m_QLConvert(appDomain) {}

ObjectId DNRuntime::ConvertToDNType(void* data, IqlTypeDescriptor* td, MonoObject* type) {
    return m_QLConvert.ConvertToDNType(data, td, type);
}

void DNRuntime::ConvertToQLType(ObjectId& object, void* data, IqlTypeDescriptor* td, bool free) {
    m_QLConvert.ConvertToQLType(object, data, td, free ? 1 : 0);
}

} // namespace ql
