/*
 * Tells which parameter classes the sink now dispatching was declared with. remember() files a
 * generated sink's classes under its domain and the values of its CallbackInfo, and forDispatch()
 * looks them up by the same key. When the key is unknown or stands for differing signatures, the
 * managed stack is walked instead. The table is shared by the whole process under a reader-writer
 * lock.
 */
#include "SinkSignature.h"

#include "SinkAssembly.h"

#include "platform/Managed.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/reflection.h>

namespace ql {
namespace {

// Called for each frame from the innermost outwards. Returning true stops the walk, so the first
// method that belongs to the sink assembly wins; without a match the caller's pointer stays null.
mono_bool findSink(MonoMethod* method, int32_t, int32_t, mono_bool managed, void* data) {
    if (!managed || !method) return false;
    MonoImage* image = mono_class_get_image(mono_method_get_class(method));
    MonoAssembly* assembly = image ? mono_image_get_assembly(image) : nullptr;
    MonoAssemblyName* assemblyName = assembly ? mono_assembly_get_name(assembly) : nullptr;
    const char* name = assemblyName ? mono_assembly_name_get_name(assemblyName) : nullptr;
    if (!name || std::strcmp(name, SinkAssembly::kAssemblyName) != 0) return false;
    *static_cast<MonoMethod**>(data) = method;
    return true;
}

// The values a sink carries, in the domain it was made in.
struct SinkKey {
    // Part of the key because the same host values can occur in two domains, whose sinks have
    // classes of their own.
    MonoDomain* domain;
    std::intptr_t vi, user, cookie;
    std::int32_t type, flags;
    bool operator==(const SinkKey&) const = default;
};

struct SinkKeyHash {
    std::size_t operator()(const SinkKey& k) const noexcept {
        std::size_t h = std::hash<const void*>{}(k.domain);
        // Type and flags are widened so that all list elements have one type. Multiplying before
        // each XOR makes the position count, so exchanging user and cookie normally changes the
        // hash.
        for (std::intptr_t v : {k.vi, k.user, k.cookie, static_cast<std::intptr_t>(k.type),
                                static_cast<std::intptr_t>(k.flags)})
            h = h * 1000003u ^ std::hash<std::intptr_t>{}(v);
        return h;
    }
};

struct Remembered {
    std::vector<MonoClass*> parameters;
    bool ambiguous = false; // two sinks with these values and different signatures: ask the stack
};

struct Table {
    std::shared_mutex lock;
    std::unordered_map<SinkKey, Remembered, SinkKeyHash> sinks; // sinks are never removed either
};

Table& table() {
    static Table* instance = new Table; // outlives every raising thread at exit
    return *instance;
}

SinkKey keyOf(const CallbackInfo& info) {
    // The order must follow SinkKey's fields: vi, user and cookie share one type, so the compiler
    // would not notice a swap.
    return {mono_domain_get(), info.ViReference, info.UserParameter, info.Cookie, info.Type, info.Flags};
}

} // namespace

void SinkSignature::remember(const CallbackInfo& info, MonoArray* parameterTypes) {
    // Built before the lock is taken, which keeps the runtime calls outside it.
    std::vector<MonoClass*> parameters;
    const std::size_t n = parameterTypes ? mono_array_length(parameterTypes) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        MonoObject* type = mono_array_get(parameterTypes, MonoObject*, i);
        parameters.push_back(type ? mono::classOf(type) : nullptr);
    }
    Table& t = table();
    std::unique_lock lock(t.lock);
    // The first sink with these values stores its list. A later one with an equal list changes
    // nothing; one with a different list marks the entry ambiguous for good, and lookups then go
    // to the stack.
    auto [entry, added] = t.sinks.try_emplace(keyOf(info));
    if (added)
        entry->second.parameters = std::move(parameters);
    else if (entry->second.parameters != parameters)
        entry->second.ambiguous = true;
}

SinkSignature SinkSignature::forDispatch(const CallbackInfo& info) {
    {
        Table& t = table();
        std::shared_lock lock(t.lock);
        if (const auto found = t.sinks.find(keyOf(info));
            found != t.sinks.end() && !found->second.ambiguous) {
            SinkSignature signature;
            // Copied under the lock, so the result does not depend on the table afterwards.
            signature.m_parameters = found->second.parameters;
            return signature;
        }
    }
    return ofCaller();
}

SinkSignature SinkSignature::ofCaller() {
    MonoMethod* sink = nullptr;
    mono_stack_walk_no_il(&findSink, &sink);
    SinkSignature signature;
    if (!sink) return signature;
    MonoMethodSignature* methodSignature = mono_method_signature(sink);
    if (!methodSignature) return signature;
    // The iterator must start as null; each call then yields one parameter, and null after the
    // last ends the loop.
    void* iter = nullptr;
    while (MonoType* type = mono_signature_get_params(methodSignature, &iter))
        signature.m_parameters.push_back(mono_class_from_mono_type(type));
    return signature;
}

} // namespace ql
