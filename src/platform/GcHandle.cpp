#include "GcHandle.h"

#include <utility>

namespace ql::mono {

GcHandle::GcHandle(MonoObject* object) : m_handle(object ? mono_gchandle_new(object, false) : 0) {}

GcHandle::~GcHandle() {
    reset();
}

GcHandle::GcHandle(GcHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}

GcHandle& GcHandle::operator=(GcHandle&& other) noexcept {
    if (this != &other) {
        reset();
        m_handle = std::exchange(other.m_handle, 0);
    }
    return *this;
}

MonoObject* GcHandle::target() const {
    return m_handle ? mono_gchandle_get_target(m_handle) : nullptr;
}

void GcHandle::reset() {
    if (m_handle) mono_gchandle_free(std::exchange(m_handle, 0));
}

} // namespace ql::mono
