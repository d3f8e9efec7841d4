#pragma once
// An object id the command line holds: closed through DNCloseInstance when its owner goes, unless borrowed
// (an object a script keeps by name) or given up (the library took it over).
#include "quorlan110.h"

namespace qlnet {

class ObjectHandle {
  public:
    ObjectHandle() = default;
    static ObjectHandle owned(const QLAppDomainSetup& table, int32_t id) { return {&table, id, true}; }
    static ObjectHandle borrowed(int32_t id) { return {nullptr, id, false}; }
    ObjectHandle(ObjectHandle&& other) noexcept;
    ObjectHandle& operator=(ObjectHandle&& other) noexcept;
    ObjectHandle(const ObjectHandle&) = delete;
    ObjectHandle& operator=(const ObjectHandle&) = delete;
    ~ObjectHandle() { close(); }

    int32_t id() const { return m_id; }
    // Gives the id up without closing it: the library released or replaced it.
    int32_t release();
    void close();

  private:
    ObjectHandle(const QLAppDomainSetup* table, int32_t id, bool owns)
        : m_table(table), m_id(id), m_owns(owns) {}
    const QLAppDomainSetup* m_table = nullptr;
    int32_t m_id = 0;
    bool m_owns = false;
};

} // namespace qlnet
