/*
 * Keeps a managed object alive through a strong, unpinned handle: the collector may still move the
 * object, so callers ask target() for its current address. Taking a handle raises the process
 * count and reset() lowers it; moves leave it alone, since the handle only changes owner.
 */
#include "GcHandle.h"

#include <atomic>
#include <utility>

namespace ql::mono {
namespace {
std::atomic<std::int64_t> g_live{0};
}

GcHandle::GcHandle(MonoObject* object) : m_handle(object ? mono_gchandle_new(object, false) : 0) {
    if (m_handle) g_live.fetch_add(1, std::memory_order_relaxed);
}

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
    if (!m_handle) return;
    // Zeroed while being freed, so the destructor after an explicit reset() neither frees nor
    // counts twice.
    mono_gchandle_free(std::exchange(m_handle, 0));
    g_live.fetch_sub(1, std::memory_order_relaxed);
}

std::int64_t GcHandle::live() noexcept {
    return g_live.load(std::memory_order_relaxed);
}

} // namespace ql::mono
