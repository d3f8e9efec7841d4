#pragma once
// Owner of one COM-style reference: Release on every path, AddRef only when asked for.
#include <utility>

namespace ql {

template <typename T> class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already holds.
    static ComPtr steal(T* raw) {
        ComPtr owner;
        owner.m_raw = raw;
        return owner;
    }
    ~ComPtr() { reset(); }
    ComPtr(ComPtr&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            reset();
            m_raw = std::exchange(other.m_raw, nullptr);
        }
        return *this;
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    T* get() const { return m_raw; }
    T* operator->() const { return m_raw; }
    explicit operator bool() const { return m_raw != nullptr; }
    // The out-parameter slot for a call that hands out a new reference; releases what was held.
    T** put() {
        reset();
        return &m_raw;
    }
    void reset() {
        if (T* raw = std::exchange(m_raw, nullptr)) raw->lpVtbl->Release(raw);
    }

  private:
    T* m_raw = nullptr;
};

} // namespace ql
