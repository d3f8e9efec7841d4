#pragma once
// What a found method needs at each call, worked out once when the method is memoised: the screen that
// refuses arguments the runtime's own invoke cannot survive, and whether a call may go straight to the
// runtime's invoke of the method rather than through MethodBase.Invoke.
//
// The direct call is taken only when the binder would have nothing to do: every argument's run-time type is
// exactly its parameter's type (or the argument is null for a reference parameter), the target is a plain
// object of the declaring class (not a proxy, not a value type), and neither the method nor its signature
// holds anything unusual (generic parameters, pointers, typed references, enums, nullables, by-ref-like or
// by-ref returns, methods of array classes, dynamic or reflection-only code). Everything else goes through
// MethodBase.Invoke. The host sees the same either way: the member's exception arrives inside a
// TargetInvocationException, except those that MethodBase.Invoke lets through unwrapped.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <mono/metadata/object.h>

namespace ql {

class CallPlan {
  public:
    // The plan of `methodInfo` (a MethodInfo of this domain).
    explicit CallPlan(MonoObject* methodInfo);
    CallPlan(CallPlan&& other) noexcept;
    CallPlan(const CallPlan&) = delete;
    CallPlan& operator=(const CallPlan&) = delete;

    // Raises ArgumentException (naming `methodName` and the parameter) for what must never reach the
    // runtime's invoke: a Missing argument for a parameter that has no default value and cannot hold the
    // Missing object itself, and a method that still has open generic parameters.
    // `methodName` gives the text, asked for only when something is refused.
    void screen(std::span<MonoObject* const> arguments,
                const std::function<std::u16string()>& methodName) const;

    // Calls the method directly when the plan and these arguments allow it: true with `result` set (or the
    // member's exception raised as MethodBase.Invoke raises it); false when the call must take
    // MethodBase.Invoke.
    bool tryInvoke(MonoObject* target, MonoArray* arguments, MonoObject*& result) const;
    // The same with the arguments in place of an object[]; never for a method with by-reference parameters,
    // whose outputs only an object[] can carry back.
    bool tryInvoke(MonoObject* target, std::span<MonoObject* const> arguments, MonoObject*& result) const;

    // Process-wide switch of the direct path, for comparing it with MethodBase.Invoke; on by default.
    static void enableDirectCalls(bool enable) { s_directCalls.store(enable, std::memory_order_relaxed); }
    // Calls that took the direct path so far, in this process.
    static std::uint64_t directCallCount() { return s_directCount.load(std::memory_order_relaxed); }

  private:
    struct Parameter {
        MonoClass* klass = nullptr; // of the parameter, or of its element for a by-reference one
        bool byReference = false;
        bool valueType = false;
        bool missingRefused = false; // no default value, and the Missing object is no value of its type
        std::u16string name;
    };
    // The method that runs for a target of `klass`: the override of a virtual method, kept per class.
    MonoMethod* resolvedFor(MonoClass* klass) const;
    bool argumentsExact(std::span<MonoObject* const> arguments) const;
    // The method to run on `target`, or null when the direct path cannot take this target.
    MonoMethod* methodFor(MonoObject* target) const;
    MonoObject* run(MonoMethod* method, MonoObject* self, MonoArray* arguments, void** values) const;

    MonoMethod* m_method = nullptr;
    MonoClass* m_declaringClass = nullptr;
    bool m_static = false;
    bool m_virtual = false;
    bool m_direct = false;      // nothing in the method itself stands in the way
    bool m_openGeneric = false; // ContainsGenericParameters
    bool m_anyMissingRefused = false;
    bool m_byReference = false; // some parameter is passed by reference
    std::vector<Parameter> m_parameters;

    struct Override {
        MonoClass* klass;
        MonoMethod* method;
    };
    mutable std::mutex m_overridesLock;
    mutable std::vector<Override> m_overrides; // a few receiver classes; beyond, resolved every call

    static std::atomic<bool> s_directCalls;
    static std::atomic<std::uint64_t> s_directCount;
};

} // namespace ql
