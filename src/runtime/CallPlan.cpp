/*
 * Sorts methods into those that can be run straight through the runtime's invoke and those that
 * need MethodBase.Invoke, and runs the former. The constructor does the slow reflection once and
 * folds it into a few flags; each call then checks only the target and the arguments against them.
 * tryInvoke picks the method with methodFor, compares the arguments with argumentsExact and hands
 * over to run. Nothing has been executed when it answers false, so the caller can fall back
 * without calling the member twice. The override memo has its own lock, and the switch and counter
 * shared by all plans are atomic.
 */
#include "CallPlan.h"

#include "platform/Managed.h"
#include "platform/Utf.h"
#include "reflect/Reflection.h"

#include <mono/metadata/class.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/exception.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>

#include <array>
#include <cstring>

namespace ql {
namespace {

using mono::Method;
using reflect::at;
using reflect::length;

const Method kContainsGenericParameters{"mscorlib", "System.Reflection", "MethodBase",
                                        "get_ContainsGenericParameters()"};
const Method kParameterHasDefaultValue{"mscorlib", "System.Reflection", "ParameterInfo",
                                       "get_HasDefaultValue()"};
const Method kReturnType{"mscorlib", "System.Reflection", "MethodInfo", "get_ReturnType()"};
// A by-ref-like value such as a Span cannot be boxed, so it could not come back as an object.
const Method kIsByRefLike{"mscorlib", "System", "Type", "get_IsByRefLike()"};
// Code loaded for reflection only can be inspected but not executed.
const Method kAssemblyReflectionOnly{"mscorlib", "System.Reflection", "Assembly", "get_ReflectionOnly()"};
// Serves twice in raiseAsReflectionDoes: its owner is the class to allocate, and the call then
// runs the constructor on that object.
const Method kInvocationWrapper{"mscorlib", "System.Reflection", "TargetInvocationException",
                                ".ctor(System.Exception)"};

constexpr std::uint32_t kMethodStatic = 0x10;  // METHOD_ATTRIBUTE_STATIC
constexpr std::uint32_t kMethodVirtual = 0x40; // METHOD_ATTRIBUTE_VIRTUAL
// Bounds both the memory a plan keeps and the linear search made under the lock.
constexpr std::size_t kKeptOverrides = 8;
// Size of the stack array in the span overload of tryInvoke; a call with more arguments is turned
// down there.
constexpr std::size_t kInlineValues = 8;

MonoClass* corlibClass(const char* ns, const char* name) {
    return mono::frameworkClass("mscorlib", ns, name);
}
MonoClass* missingClass() {
    static MonoClass* const klass = corlibClass("System.Reflection", "Missing");
    return klass;
}
// The class that a transparent proxy reports in place of the class it stands for; calls on one
// have to go through remoting.
MonoClass* proxyClass() {
    static MonoClass* const klass = corlibClass("System.Runtime.Remoting.Proxies", "TransparentProxy");
    return klass;
}

// Compares names because each closed form is a class of its own: Nullable<int> and Nullable<Guid>
// share this name but no class pointer.
bool isNullable(MonoClass* klass) {
    return std::strcmp(mono_class_get_namespace(klass), "System") == 0 &&
           std::strcmp(mono_class_get_name(klass), "Nullable`1") == 0;
}

// A type that the direct path can pass as the binder would: no pointers, typed references, generic
// parameters, enums (the binder converts their underlying values) or nullables (it boxes them its way).
bool plainType(MonoType* type) {
    switch (mono_type_get_type(type)) {
    case MONO_TYPE_PTR:
    case MONO_TYPE_FNPTR:
    case MONO_TYPE_TYPEDBYREF:
    case MONO_TYPE_VAR:
    case MONO_TYPE_MVAR:
        return false;
    default:
        break;
    }
    // The class ignores the by-reference mark, so a `ref` enum parameter is refused just as a
    // plain enum is.
    MonoClass* klass = mono_class_from_mono_type(type);
    return klass && !mono_class_is_enum(klass) && !isNullable(klass);
}

// The member's exception as MethodBase.Invoke raises it: wrapped, except for the two it lets through.
[[noreturn]] void raiseAsReflectionDoes(MonoObject* exception) {
    static MonoClass* const threadAbort = corlibClass("System.Threading", "ThreadAbortException");
    static MonoClass* const methodAccess = corlibClass("System", "MethodAccessException");
    // The instance test also lets derived exceptions through unwrapped. Raising does not return,
    // so the wrapper below is built for the other exceptions alone.
    if (mono_object_isinst(exception, threadAbort) || mono_object_isinst(exception, methodAccess))
        mono::raise(reinterpret_cast<MonoException*>(exception));
    MonoObject* wrapper = mono_object_new(mono_domain_get(), kInvocationWrapper.owner());
    kInvocationWrapper.call(wrapper, exception);
    mono::raise(reinterpret_cast<MonoException*>(wrapper));
}

} // namespace

// Relaxed access is enough for both statics, since no other data is published through them.
std::atomic<bool> CallPlan::s_directCalls{true};
std::atomic<std::uint64_t> CallPlan::s_directCount{0};

CallPlan::CallPlan(MonoObject* methodInfo) {
    // A RuntimeMethodHandle holds a single pointer, so its box can be read as the MonoMethod
    // itself.
    m_method = mono::unbox<MonoMethod*>(reflect::kMethodHandle.call(methodInfo));
    m_declaringClass = mono_method_get_class(m_method);
    std::uint32_t implementation = 0;
    const std::uint32_t attributes = mono_method_get_flags(m_method, &implementation);
    m_static = attributes & kMethodStatic;
    m_virtual = attributes & kMethodVirtual;
    m_openGeneric = reflect::flag(kContainsGenericParameters, methodInfo);

    MonoArray* parameters = reflect::array(reflect::kMethodGetParameters, methodInfo);
    bool plainParameters = true;
    for (std::size_t i = 0; i < length(parameters); ++i) {
        MonoObject* info = at(parameters, i);
        MonoType* type = mono_reflection_type_get_type(
            reinterpret_cast<MonoReflectionType*>(reflect::kParamType.call(info)));
        Parameter parameter;
        parameter.byReference = mono_type_is_byref(type);
        parameter.klass = mono_class_from_mono_type(type);
        // Decides later whether null is acceptable and whether the argument must be unboxed.
        parameter.valueType = parameter.klass && mono_class_is_valuetype(parameter.klass);
        // An `int` parameter without a default is marked, as it cannot hold a Missing object; an
        // `object` parameter is not, because Missing is assignable to it.
        parameter.missingRefused = !reflect::flag(kParameterHasDefaultValue, info) && parameter.klass &&
                                   !mono_class_is_assignable_from(parameter.klass, missingClass());
        // Metadata may leave a parameter unnamed; the name is then empty.
        parameter.name = reflect::text(reflect::kParamName, info).value_or(u"");
        m_anyMissingRefused = m_anyMissingRefused || parameter.missingRefused;
        m_byReference = m_byReference || parameter.byReference;
        plainParameters = plainParameters && plainType(type);
        m_parameters.push_back(std::move(parameter));
    }

    MonoObject* returnType = kReturnType.call(methodInfo);
    MonoType* returned = mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(returnType));
    // Enums are accepted here though not as parameters: a returned value is merely boxed, with no
    // binder conversion involved.
    const bool plainReturn = !mono_type_is_byref(returned) &&
                             (mono_type_get_type(returned) == MONO_TYPE_VOID || plainType(returned) ||
                              mono_class_is_enum(mono_class_from_mono_type(returned))) &&
                             !reflect::flag(kIsByRefLike, returnType);
    // Asks the declaring class, so an inherited method is judged by the assembly that contains its
    // code.
    MonoObject* assembly = reflect::kTypeAssembly.call(mono::typeObject(m_declaringClass));
    const bool ordinaryCode = assembly && !reflect::flag(reflect::kAssemblyIsDynamic, assembly) &&
                              !reflect::flag(kAssemblyReflectionOnly, assembly);
    // The runtime makes the methods of array classes itself; those stay with MethodBase.Invoke.
    const bool plainReceiver = (m_static || !mono_class_is_valuetype(m_declaringClass)) &&
                               mono_class_get_rank(m_declaringClass) == 0;
    // A variable argument list is nothing the direct call could pass.
    constexpr std::uint32_t kVarArgConvention = 5; // MONO_CALL_VARARG
    MonoMethodSignature* signature = mono_method_signature(m_method);
    const bool fixedArguments = signature && mono_signature_get_call_conv(signature) != kVarArgConvention;
    // For example, int.TryParse(string, out int) qualifies: it is static, so its value-type class
    // does no harm, and String, Int32 and Boolean are plain. Its by-reference parameter still
    // limits it to the object[] overload of tryInvoke.
    m_direct =
        !m_openGeneric && plainParameters && plainReturn && ordinaryCode && plainReceiver && fixedArguments;
}

// Written out because a mutex cannot be moved. The new plan starts with a fresh lock and an empty
// override memo, which refills as calls arrive. No other thread may be using `other` meanwhile. A
// field added to the class must be added here too.
CallPlan::CallPlan(CallPlan&& other) noexcept
    : m_method(other.m_method), m_declaringClass(other.m_declaringClass), m_static(other.m_static),
      m_virtual(other.m_virtual), m_direct(other.m_direct), m_openGeneric(other.m_openGeneric),
      m_anyMissingRefused(other.m_anyMissingRefused), m_byReference(other.m_byReference),
      m_parameters(std::move(other.m_parameters)) {}

void CallPlan::screen(std::span<MonoObject* const> arguments,
                      const std::function<std::u16string()>& methodName) const {
    // Comes first and ignores the arguments, since an open method cannot run whatever it is given.
    if (m_openGeneric)
        mono::raise(mono_get_exception_argument(
            "methodName", toUtf8(u"The method " + methodName() +
                                 u" has generic parameters that no type argument closes: name them after its "
                                 u"name, as in Name[System.Int32].")
                              .c_str()));
    if (!m_anyMissingRefused) return;
    // The counts may differ here; a mismatch is not this function's concern, and argumentsExact
    // keeps such a call off the direct path.
    const std::size_t n = std::min(m_parameters.size(), arguments.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Parameter& parameter = m_parameters[i];
        MonoObject* argument = arguments[i];
        if (!parameter.missingRefused || !argument || mono_object_get_class(argument) != missingClass())
            continue;
        const std::string name = toUtf8(parameter.name);
        mono::raise(mono_get_exception_argument(name.c_str(),
                                                toUtf8(u"Missing.Value was passed for the parameter '" +
                                                       parameter.name + u"' of the method " + methodName() +
                                                       u", which has no default value to stand in for it.")
                                                    .c_str()));
    }
}

bool CallPlan::argumentsExact(std::span<MonoObject* const> arguments) const {
    if (arguments.size() != m_parameters.size()) return false;
    for (std::size_t i = 0; i < m_parameters.size(); ++i) {
        const Parameter& parameter = m_parameters[i];
        MonoObject* argument = arguments[i];
        if (!argument) {
            // MethodBase.Invoke turns null into the type's zero value; the direct call has nothing
            // to point at.
            if (parameter.valueType) return false;
            continue;
        }
        // Equality, not assignability: a String for an `object` parameter, or a boxed Int16 for an
        // `int`, is left to the binder. For `ref int` the class is Int32, so a boxed Int32
        // matches.
        if (mono_object_get_class(argument) != parameter.klass) return false;
    }
    return true;
}

MonoMethod* CallPlan::resolvedFor(MonoClass* klass) const {
    std::lock_guard lock(m_overridesLock);
    for (const Override& known : m_overrides)
        if (known.klass == klass) return known.method;
    return nullptr;
}

MonoMethod* CallPlan::methodFor(MonoObject* target) const {
    // The tests run from cheapest to dearest, and each null sends the call to MethodBase.Invoke,
    // which also reports a missing or unsuitable target.
    if (!m_direct || !s_directCalls.load(std::memory_order_relaxed)) return nullptr;
    if (m_static) return m_method;
    if (!target) return nullptr;
    MonoClass* klass = mono_object_get_class(target);
    if (klass == proxyClass() || !mono_object_isinst(target, m_declaringClass)) return nullptr;
    if (!m_virtual) return m_method;
    MonoMethod* method = resolvedFor(klass);
    if (!method) {
        // Looked up without the lock, so two threads may resolve the same class and both store it;
        // the entries agree, and the search takes the first. The size test and the insertion share
        // one lock, which keeps the limit exact.
        method = mono_object_get_virtual_method(target, m_method);
        std::lock_guard lock(m_overridesLock);
        if (m_overrides.size() < kKeptOverrides) m_overrides.push_back({klass, method});
    }
    // A value type's override wants the value's address: MethodBase.Invoke's business.
    if (!method || mono_class_is_valuetype(mono_method_get_class(method))) return nullptr;
    return method;
}

MonoObject* CallPlan::run(MonoMethod* method, MonoObject* self, MonoArray* arguments, void** values) const {
    // Counted before the call, so a member that throws is included.
    s_directCount.fetch_add(1, std::memory_order_relaxed);
    MonoObject* exception = nullptr;
    // A null array also stands for a call without arguments; `values` may then be null, since
    // argumentsExact has confirmed that the method takes none. The array form writes by-reference
    // results back into the array.
    MonoObject* result = arguments ? mono_runtime_invoke_array(method, self, arguments, &exception)
                                   : mono_runtime_invoke(method, self, values, &exception);
    if (exception) raiseAsReflectionDoes(exception);
    return result;
}

bool CallPlan::tryInvoke(MonoObject* target, MonoArray* arguments, MonoObject*& result) const {
    MonoMethod* method = methodFor(target);
    if (!method) return false;
    // A null array counts as no arguments, which fits only a method without parameters.
    const std::span<MonoObject* const> given =
        arguments
            ? std::span<MonoObject* const>(mono_array_addr(arguments, MonoObject*, 0), length(arguments))
            : std::span<MonoObject* const>();
    if (!argumentsExact(given)) return false;
    // The target of a static method is ignored, not rejected.
    result = run(method, m_static ? nullptr : target, arguments, nullptr);
    return true;
}

bool CallPlan::tryInvoke(MonoObject* target, std::span<MonoObject* const> arguments,
                         MonoObject*& result) const {
    if (m_byReference || arguments.size() > kInlineValues) return false;
    MonoMethod* method = methodFor(target);
    if (!method || !argumentsExact(arguments)) return false;
    // The runtime expects a value type by address and a reference as the pointer itself. For (5,
    // "a"), the first slot points at the 5 inside its box and the second is the string object; a
    // null reference stays null.
    std::array<void*, kInlineValues> values{};
    for (std::size_t i = 0; i < arguments.size(); ++i)
        values[i] =
            arguments[i] && m_parameters[i].valueType ? mono_object_unbox(arguments[i]) : arguments[i];
    result = run(method, m_static ? nullptr : target, nullptr, values.data());
    return true;
}

} // namespace ql
