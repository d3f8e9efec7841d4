#include "ObjectHandle.h"

#include <utility>

namespace qlnet {

ObjectHandle::ObjectHandle(ObjectHandle&& other) noexcept
    : m_table(other.m_table), m_id(other.m_id), m_owns(other.m_owns) {
    other.m_id = 0;
    other.m_owns = false;
}

ObjectHandle& ObjectHandle::operator=(ObjectHandle&& other) noexcept {
    if (this != &other) {
        close();
        m_table = other.m_table;
        m_id = std::exchange(other.m_id, 0);
        m_owns = std::exchange(other.m_owns, false);
    }
    return *this;
}

int32_t ObjectHandle::release() {
    m_owns = false;
    return std::exchange(m_id, 0);
}

void ObjectHandle::close() {
    // A failed close leaves nothing to undo: the id is the library's to refuse.
    if (m_owns && m_id != 0) m_table->DNCloseInstance(m_id, 0);
    m_id = 0;
    m_owns = false;
}

} // namespace qlnet
