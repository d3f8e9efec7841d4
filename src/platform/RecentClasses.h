#pragma once
// A thread's memo of the values it last found for a few classes, searched in full: the few classes of one
// event all stay in it, wherever the runtime put them (a memo indexed by address bits can put two of them in
// one place, and then every look-up misses). Trivial to make and destroy, so a thread_local one costs no
// guard.
#include <cstddef>

#include <mono/metadata/class.h>

namespace ql::mono {

template <typename T, std::size_t N> class RecentClasses {
  public:
    // The value remembered for klass; null when none is (always for a null class).
    const T* find(MonoClass* klass) const noexcept {
        if (!klass) return nullptr;
        for (const Entry& e : m_entries)
            if (e.klass == klass) return e.value;
        return nullptr;
    }
    // Remembers value for klass in place of the oldest.
    void remember(MonoClass* klass, const T* value) noexcept {
        m_entries[m_next] = Entry{klass, value};
        m_next = (m_next + 1) % N;
    }

  private:
    struct Entry {
        MonoClass* klass = nullptr;
        const T* value = nullptr;
    };
    Entry m_entries[N]{};
    std::size_t m_next = 0;
};

} // namespace ql::mono
