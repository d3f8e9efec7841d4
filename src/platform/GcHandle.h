#pragma once
// Owner of one strong GC handle: the only way a MonoObject* may outlive a stack frame.
#include <cstdint>
#include <mono/metadata/object.h>

namespace ql::mono {

class GcHandle {
  public:
    GcHandle() = default;
    // Takes a new strong handle on `object` (null gives an empty owner).
    explicit GcHandle(MonoObject* object);
    ~GcHandle();
    GcHandle(GcHandle&& other) noexcept;
    GcHandle& operator=(GcHandle&& other) noexcept;
    GcHandle(const GcHandle&) = delete;
    GcHandle& operator=(const GcHandle&) = delete;

    MonoObject* target() const;
    explicit operator bool() const { return m_handle != 0; }
    void reset();

    // Handles now held by owners of this type, over the process: what leak accounting compares.
    static std::int64_t live() noexcept;

  private:
    std::uint32_t m_handle = 0;
};

} // namespace ql::mono
