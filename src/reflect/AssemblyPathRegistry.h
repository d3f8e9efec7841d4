#pragma once
// A domain's registry of assembly paths: every load by name records the path the host gave with it, and
// the assembly resolver loads a name it is asked for from the file recorded there. Keys are names
// lower-cased as the current culture lower-cases; entries are never removed.
#include "core/PerDomain.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <mono/metadata/object.h>

namespace ql {

class AssemblyPathRegistry : public PerDomain<AssemblyPathRegistry> {
  public:
    // One key's place in the registry; it stays where it is.
    class Entry {
        friend class AssemblyPathRegistry;
        std::u16string m_path;
        // The kept text that last recorded this entry's path, null when another call recorded it since.
        std::atomic<const std::u16string*> m_recordedFrom{nullptr};
    };

    // The key of a name: the name lower-cased as the current culture lower-cases.
    static std::u16string keyOf(std::u16string_view assemblyName);

    // Records `path` under the key, replacing any earlier one.
    void record(const std::u16string& key, std::u16string_view path);
    // The entry of a key, made empty when missing.
    Entry* entry(const std::u16string& key);
    // Records `path` in an entry obtained before, replacing what it holds. `path` is a text its caller keeps
    // unchanged for the process's life: while the entry still holds what that text recorded last, recording
    // it again takes no lock.
    void record(Entry* entry, const std::u16string& path);
    // The path recorded under the key, or nullopt.
    std::optional<std::u16string> recorded(const std::u16string& key);
    // The assembly loaded from the file recorded under the key (System.Reflection.Assembly), or null when
    // none is recorded. The lock stays held through the load: other threads' requests wait until the file
    // is in, and the load may ask the resolver again on this thread.
    MonoObject* loadRecorded(const std::u16string& key);

  private:
    std::recursive_mutex m_lock;
    std::unordered_map<std::u16string, Entry> m_paths;
};

} // namespace ql
