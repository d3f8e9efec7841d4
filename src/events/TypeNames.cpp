#include "TypeNames.h"

#include "platform/Managed.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace ql {
namespace {

constexpr std::size_t kMaxClasses = 8192;

struct Cache {
    std::shared_mutex lock;
    std::unordered_map<MonoClass*, std::u16string> names; // classes are never unloaded here
};

Cache& cache() {
    static Cache* instance = new Cache; // outlives every raising thread at exit
    return *instance;
}

} // namespace

std::u16string TypeNames::Of(MonoClass* klass) {
    Cache& c = cache();
    {
        std::shared_lock lock(c.lock);
        if (const auto found = c.names.find(klass); found != c.names.end()) return found->second;
    }
    std::u16string name = mono::toStringOf(mono::typeObject(klass)).value_or(u"");
    std::unique_lock lock(c.lock);
    if (c.names.size() < kMaxClasses) c.names.emplace(klass, name);
    return name;
}

} // namespace ql
