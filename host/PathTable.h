// Paths of the reference host: text only, since nothing in this host interprets path syntax.
#pragma once

#include "qlrt.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// Completes the header's opaque type; only the table creates or frees one.
struct PathRef {
    std::string text; // UTF-8
};

namespace qlrt {

class PathTable {
  public:
    // Throws std::bad_alloc.
    PathRef* create(std::string_view text);
    bool isLive(PathRef* path) const;
    // False when the path is not live.
    bool clear(PathRef* path);
    bool destroy(PathRef* path);
    // A copy taken under the lock, so a concurrent change cannot tear it; nullopt when not live.
    std::optional<std::string> text(PathRef* path) const;
    int64_t live() const;

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<PathRef*, std::unique_ptr<PathRef>> m_paths;
};

} // namespace qlrt
