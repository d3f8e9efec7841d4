/*
 * Keeps each path in a map under its own address and checks a caller's pointer against that map,
 * under the mutex, before using it; a path that is not there gets false or nullopt.
 */
#include "PathTable.h"

namespace qlrt {

PathRef* PathTable::create(std::string_view text) {
    auto path = std::make_unique<PathRef>();
    path->text.assign(text);
    // Taken before the move below, which leaves path null.
    PathRef* raw = path.get();
    std::lock_guard lock(m_mutex);
    m_paths.emplace(raw, std::move(path));
    return raw;
}

bool PathTable::isLive(PathRef* path) const {
    std::lock_guard lock(m_mutex);
    return m_paths.contains(path);
}

bool PathTable::clear(PathRef* path) {
    std::lock_guard lock(m_mutex);
    auto it = m_paths.find(path);
    if (it == m_paths.end()) return false;
    it->second->text.clear();
    return true;
}

bool PathTable::destroy(PathRef* path) {
    // Declared before the lock and so destroyed after it: the path's memory is freed with the
    // mutex released.
    std::unique_ptr<PathRef> owned;
    std::lock_guard lock(m_mutex);
    auto it = m_paths.find(path);
    if (it == m_paths.end()) return false;
    owned = std::move(it->second);
    m_paths.erase(it);
    return true;
}

std::optional<std::string> PathTable::text(PathRef* path) const {
    std::lock_guard lock(m_mutex);
    auto it = m_paths.find(path);
    if (it == m_paths.end()) return std::nullopt;
    return it->second->text;
}

int64_t PathTable::live() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_paths.size());
}

} // namespace qlrt
