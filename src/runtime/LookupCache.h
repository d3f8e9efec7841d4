#pragma once
// A per-domain memo of lookups that resolve names to managed objects (assemblies, types, members). Answers
// never change once found, so positive results are kept for the life of the domain; failed lookups are never
// entered, because a later load may satisfy them. Values own their objects through GC handles.
//
// Hash and equality may be transparent (is_transparent), so that a call finds its entry through a view of
// its key without building one. Entries are only ever added, never removed or replaced, so a found value
// stays where it is: readers take the shared lock only for the search and use the value after releasing it.
// Nothing that can reach a collector safepoint (making or resolving GC handles) runs under the lock.
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace ql {

template <typename Key, typename Value, typename Hash = std::hash<Key>, typename Equal = std::equal_to<>>
class LookupCache {
  public:
    LookupCache() = default;
    LookupCache(const LookupCache&) = delete;
    LookupCache& operator=(const LookupCache&) = delete;

    using Entry = std::pair<const Key, Value>;

    // The value kept for `key` (a Key, or a view of one that Hash and Equal take), or null.
    template <typename Probe> const Value* find(const Probe& key) const {
        const Entry* found = findEntry(key);
        return found ? &found->second : nullptr;
    }
    // The same with the key as kept: both stay where they are for the cache's life.
    template <typename Probe> const Entry* findEntry(const Probe& key) const {
        std::shared_lock lock(m_lock);
        auto found = m_entries.find(key);
        return found == m_entries.end() ? nullptr : &*found;
    }

    // Keeps `value` for `key` unless another thread kept one first; the value kept either way. A value not
    // taken stays with the caller, who releases it outside the lock.
    const Value& remember(Key key, Value&& value) {
        std::unique_lock lock(m_lock);
        return m_entries.try_emplace(std::move(key), std::move(value)).first->second;
    }

    std::size_t size() const {
        std::shared_lock lock(m_lock);
        return m_entries.size();
    }

  private:
    mutable std::shared_mutex m_lock;
    std::unordered_map<Key, Value, Hash, Equal> m_entries;
};

} // namespace ql
