#pragma once
// Values kept per class for the process: facts about a class that cannot change while it lives (classes are
// never unloaded here). Bounded: once full, nothing more is kept and callers work the fact out afresh.
// Lookups share the lock; entries are never removed, so a value found stays where it is.
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <mono/metadata/class.h>

namespace ql::mono {

template <typename T> class ClassTable {
  public:
    explicit ClassTable(std::size_t bound) : m_bound(bound) {}
    ClassTable(const ClassTable&) = delete;
    ClassTable& operator=(const ClassTable&) = delete;

    // The value kept for klass, or null.
    const T* find(MonoClass* klass) const {
        std::shared_lock lock(m_lock);
        const auto found = m_values.find(klass);
        return found == m_values.end() ? nullptr : &found->second;
    }
    // Keeps `value` for klass unless one is kept already (that one stays) or the table is full; the value
    // now kept, or null.
    const T* keep(MonoClass* klass, T value) {
        std::unique_lock lock(m_lock);
        if (const auto found = m_values.find(klass); found != m_values.end()) return &found->second;
        if (m_values.size() >= m_bound) return nullptr;
        return &m_values.emplace(klass, std::move(value)).first->second;
    }

  private:
    mutable std::shared_mutex m_lock;
    std::unordered_map<MonoClass*, T> m_values;
    std::size_t m_bound;
};

} // namespace ql::mono
