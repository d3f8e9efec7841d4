#pragma once
// A table of per-domain state, keyed by the runtime's domain: each domain's entry is made on first use and
// kept for the life of the process.
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>

#include <mono/metadata/appdomain.h>

namespace ql {

template <typename State> class PerDomain {
  public:
    // The state of `domain`, made on first use (with `State(domain)` when it takes the domain).
    static State& of(MonoDomain* domain) {
        std::lock_guard lock(tableLock());
        auto& slot = table()[domain];
        if (!slot) {
            if constexpr (std::is_constructible_v<State, MonoDomain*>)
                slot = std::make_unique<State>(domain);
            else
                slot = std::make_unique<State>();
        }
        return *slot;
    }
    static State& current() { return of(mono_domain_get()); }
    // The state of `domain` when it has been made, else null.
    static State* find(MonoDomain* domain) {
        std::lock_guard lock(tableLock());
        auto found = table().find(domain);
        return found == table().end() ? nullptr : found->second.get();
    }

  private:
    // Never destroyed: host threads may still call in while the process exits.
    static std::unordered_map<MonoDomain*, std::unique_ptr<State>>& table() {
        static auto* states = new std::unordered_map<MonoDomain*, std::unique_ptr<State>>();
        return *states;
    }
    static std::mutex& tableLock() {
        static auto* lock = new std::mutex();
        return *lock;
    }
};

} // namespace ql
