#include "DomainUnloadGuard.h"

#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/Utf.h"
#include "reflect/Reflection.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <strings.h>
#include <unordered_map>

#include <mono/metadata/class.h>
#include <mono/metadata/exception.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>
#include <mono/metadata/reflection.h>

namespace ql {
namespace {

using mono::Method;

// Deep enough for any indirection a host spells out by hand; it stops a delegate that invokes itself.
constexpr int kMaxDepth = 8;
constexpr std::int32_t kIgnoreCase = 0x1;
constexpr std::int32_t kInvokeMethodFlag = 0x100;

const Method kUnload{"mscorlib", "System", "AppDomain", "Unload(System.AppDomain)"};
const Method kInternalUnload{"mscorlib", "System", "AppDomain", "InternalUnload(int)"};
// What Unload itself asks the domain object for: the id of the domain that the call runs in, which for a
// proxy is the domain behind it. Hence asked through reflection, which crosses to that domain as Unload's
// own call does; a direct call would run here and answer this domain's id.
const Method kDomainId{"mscorlib", "System", "AppDomain", "get_Id()"};
const Method kMethodBaseInvoke{"mscorlib", "System.Reflection", "MethodBase", "Invoke(object,object[])"};
const Method kCreateBound{"mscorlib", "System", "Delegate",
                          "CreateDelegate(System.Type,object,System.Reflection.MethodInfo)"};
const Method kCreateBoundOrFail{"mscorlib", "System", "Delegate",
                                "CreateDelegate(System.Type,object,System.Reflection.MethodInfo,bool)"};
const Method kDelegateMethod{"mscorlib", "System", "Delegate", "get_Method()"};
const Method kDelegateTarget{"mscorlib", "System", "Delegate", "get_Target()"};
const Method kInvocationList{"mscorlib", "System", "Delegate", "GetInvocationList()"};

struct Classes {
    MonoClass* appDomain = mono::frameworkClass("mscorlib", "System", "AppDomain");
    MonoClass* delegate = mono::frameworkClass("mscorlib", "System", "Delegate");
    MonoClass* methodBase = mono::frameworkClass("mscorlib", "System.Reflection", "MethodBase");
    MonoClass* methodInfo = mono::frameworkClass("mscorlib", "System.Reflection", "MethodInfo");
    MonoClass* type = mono::frameworkClass("mscorlib", "System", "Type");
};
const Classes& classes() {
    static const Classes table;
    return table;
}

// Served domains by id, never destroyed: host threads may still call in while the process exits.
std::mutex& servedLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::unordered_map<std::int32_t, MonoDomain*>& served() {
    static auto* domains = new std::unordered_map<std::int32_t, MonoDomain*>();
    return *domains;
}
MonoDomain* servedDomain(std::int32_t id) {
    std::lock_guard lock(servedLock());
    auto found = served().find(id);
    return found == served().end() ? nullptr : found->second;
}

// What one call passes: a closed static delegate's first argument, then `count` elements of `list`.
struct Arguments {
    MonoObject* bound = nullptr;
    MonoArray* list = nullptr;
    std::size_t count = 0;

    // Null past the end, as a missing argument cannot name a domain.
    MonoObject* operator[](std::size_t i) const {
        if (bound) {
            if (i == 0) return bound;
            --i;
        }
        return i < count ? mono_array_get(list, MonoObject*, i) : nullptr;
    }
};

// The elements of an object[] (or of any array of references); none for anything else.
Arguments listOf(MonoObject* array) {
    if (!array) return {};
    MonoClass* klass = mono_object_get_class(array);
    if (mono_class_get_rank(klass) != 1 || mono_class_is_valuetype(mono_class_get_element_class(klass)))
        return {};
    auto* list = reinterpret_cast<MonoArray*>(array);
    return {nullptr, list, mono_array_length(list)};
}

struct Call {
    MonoMethod* method;
    MonoObject* self;
    Arguments arguments;
};

bool named(MonoMethod* method, const char* name) {
    return std::strcmp(mono_method_get_name(method), name) == 0;
}
bool declaredIn(MonoMethod* method, MonoClass* base) {
    return mono_class_is_subclass_of(mono_method_get_class(method), base, false);
}
bool isInstance(MonoMethod* method) {
    return mono_signature_is_instance(mono_method_signature(method));
}
std::size_t parameterCount(MonoMethod* method) {
    return mono_signature_get_param_count(mono_method_signature(method));
}
// By class alone: a transparent proxy is never one of the reflection classes asked about here.
bool instanceOf(MonoObject* object, MonoClass* klass) {
    return object && mono_class_is_subclass_of(mono_object_get_class(object), klass, false);
}
MonoMethod* methodOf(MonoObject* methodBase) {
    return mono::unbox<MonoMethod*>(reflect::kMethodHandle.call(methodBase));
}

void refuseIfServed(std::optional<std::int32_t> id) {
    if (!id) return;
    MonoDomain* domain = servedDomain(*id);
    if (!domain || domain == mono::ManagedRuntime::rootDomain()) return;
    const char* name = mono_domain_get_friendly_name(domain);
    const std::string message = std::string("The application domain \"") + (name ? name : "") +
                                "\" is served by this library and cannot be unloaded.";
    mono::raise(mono_get_exception_invalid_operation(message.c_str()));
}

std::optional<std::int32_t> domainIdOf(MonoObject* domain) {
    if (!domain || !mono_object_isinst(domain, classes().appDomain)) return std::nullopt;
    try {
        MonoReflectionMethod* getId = mono_method_get_object(mono_domain_get(), kDomainId.get(), nullptr);
        MonoObject* id = kMethodBaseInvoke.call(getId, domain, nullptr);
        if (id) return mono::unbox<std::int32_t>(id);
        return std::nullopt;
    } catch (const mono::ManagedException&) {
        return std::nullopt; // the unload itself will fail the same way, in the runtime's words
    }
}

void inspect(const Call& call, int depth);

// A delegate called with `passed`: every method of its invocation list, a closed static one with its
// bound first argument in front.
void inspectDelegate(MonoObject* delegate, const Arguments& passed, int depth) {
    auto* list = reinterpret_cast<MonoArray*>(kInvocationList.call(delegate));
    for (std::size_t i = 0; list && i < mono_array_length(list); ++i) {
        MonoObject* each = mono_array_get(list, MonoObject*, i);
        MonoMethod* method = methodOf(kDelegateMethod.call(each));
        MonoObject* target = kDelegateTarget.call(each);
        Call inner{method, nullptr, passed};
        if (isInstance(method)) {
            inner.self = target;
        } else if (target) {
            if (passed.bound) continue; // only one bound argument is ever in front
            inner.arguments.bound = target;
        }
        inspect(inner, depth + 1);
    }
}

// A delegate about to be bound to `first`: the call it will make whenever it runs without arguments.
void inspectBound(MonoObject* methodInfo, MonoObject* first, int depth) {
    if (!first || !instanceOf(methodInfo, classes().methodBase)) return;
    MonoMethod* method = methodOf(methodInfo);
    if (isInstance(method))
        inspect({method, first, {}}, depth + 1);
    else
        inspect({method, nullptr, Arguments{first}}, depth + 1); // the bound argument alone
}

// Type.InvokeMember(name, flags, binder, target, args, ...) on the AppDomain type, as the binder matches
// the name.
void inspectInvokeMember(const Arguments& a, int depth) {
    MonoObject* name = a[0];
    MonoObject* flags = a[1];
    if (!name || !flags || !mono_object_isinst(name, mono_get_string_class())) return;
    MonoClass* flagsClass = mono_object_get_class(flags);
    if (!mono_class_is_valuetype(flagsClass) || mono_class_value_size(flagsClass, nullptr) != 4) return;
    const std::int32_t bits = mono::unbox<std::int32_t>(flags);
    if (!(bits & kInvokeMethodFlag)) return;
    const std::string text = toUtf8(mono::toU16(reinterpret_cast<MonoString*>(name)));
    auto matches = [&](const char* member) {
        return (bits & kIgnoreCase) ? strcasecmp(text.c_str(), member) == 0 : text == member;
    };
    if (matches("Unload")) inspect({kUnload.get(), nullptr, listOf(a[4])}, depth + 1);
    if (matches("InternalUnload")) inspect({kInternalUnload.get(), nullptr, listOf(a[4])}, depth + 1);
}

void inspect(const Call& call, int depth) {
    if (depth > kMaxDepth || !call.method) return;
    MonoMethod* m = call.method;
    MonoObject* self = call.self;
    const Arguments& a = call.arguments;
    const Classes& k = classes();

    if (m == kUnload.get()) return refuseIfServed(domainIdOf(a[0]));
    if (m == kInternalUnload.get()) {
        if (a[0] && mono_object_isinst(a[0], mono_get_int32_class()))
            refuseIfServed(mono::unbox<std::int32_t>(a[0]));
        return;
    }
    // Invoke(obj, parameters) and Invoke(obj, invokeAttr, binder, parameters, culture).
    if (named(m, "Invoke") && declaredIn(m, k.methodBase) && instanceOf(self, k.methodBase)) {
        const std::size_t n = parameterCount(m);
        if (n == 2 || n == 5) inspect({methodOf(self), a[0], listOf(a[n == 2 ? 1 : 3])}, depth + 1);
        return;
    }
    if (instanceOf(self, k.delegate) && declaredIn(m, k.delegate)) {
        if (named(m, "DynamicInvoke")) return inspectDelegate(self, listOf(a[0]), depth);
        if (named(m, "Invoke")) return inspectDelegate(self, a, depth);
        // Its own arguments, then a callback and a state object.
        if (named(m, "BeginInvoke") && !a.bound && a.count >= 2)
            return inspectDelegate(self, {nullptr, a.list, a.count - 2}, depth);
        return;
    }
    if (m == kCreateBound.get() || m == kCreateBoundOrFail.get()) return inspectBound(a[2], a[1], depth);
    if (named(m, "CreateDelegate") && parameterCount(m) == 2 && declaredIn(m, k.methodInfo) &&
        instanceOf(self, k.methodInfo))
        return inspectBound(self, a[1], depth);
    if (named(m, "InvokeMember") && declaredIn(m, k.type) && self && self == mono::typeObject(k.appDomain))
        return inspectInvokeMember(a, depth);
}

// The classes whose members can reach an unload: AppDomain's statics, reflection's invokers and
// delegates.
bool mayReachUnload(MonoClass* klass) {
    const Classes& k = classes();
    return klass == k.appDomain || mono_class_is_subclass_of(klass, k.delegate, false) ||
           mono_class_is_subclass_of(klass, k.methodBase, false) ||
           mono_class_is_subclass_of(klass, k.type, false);
}

} // namespace

void DomainUnloadGuard::serve(MonoDomain* domain) {
    std::lock_guard lock(servedLock());
    served()[mono_domain_get_id(domain)] = domain;
}

void DomainUnloadGuard::check(MonoObject* type, MonoObject* method, MonoObject* self, MonoArray* arguments) {
    check(self ? mono_object_get_class(self) : type ? mono::classOf(type) : nullptr, method, self, arguments);
}

bool DomainUnloadGuard::mayReach(MonoClass* klass) {
    return mayReachUnload(klass);
}

void DomainUnloadGuard::check(MonoClass* on, MonoObject* method, MonoObject* self, MonoArray* arguments) {
    if (!method || !on || !mayReachUnload(on)) return;
    inspect({methodOf(method), self, listOf(reinterpret_cast<MonoObject*>(arguments))}, 0);
}

} // namespace ql
