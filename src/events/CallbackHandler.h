#pragma once
// Event sinks and their dispatch to the host. For every registration a small public class is generated
// whose one static method has exactly the event delegate's signature; its body holds the registration's
// host values as constants and hands each raised event to CallQuorlan, which describes the arguments to the
// host as variants in an event record, calls the host's EventCallbackVICall on the raising thread, and with
// the reply flag reads the host's answers back into the return value and by-reference arguments.
//
// Nothing that goes wrong in a dispatch reaches the code that raised the event: CallQuorlan never throws,
// and it hands back only values the sink can take (anything else is dropped, so the sink's casts hold).
#include "CallbackInfo.h"

#include "quorlan110.h"

#include <cstdint>
#include <string_view>

#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

namespace ql {

class CallbackHandler {
  public:
    // The sink type named `typeName` in `module` (a ModuleBuilder), whose public static method `methodName`
    // takes `parameterTypes` (a System.Type[], by-reference types included) and returns `returnType`.
    // DNError 1000 when the managed CallbackHandler lacks what the sink calls.
    static MonoObject* CreateCallbackHandler(MonoObject* module, std::u16string_view typeName,
                                             std::u16string_view methodName, MonoArray* parameterTypes,
                                             MonoObject* returnType, const CallbackInfo& info);

    // One raised event to the host: `arguments` (object[], elements may be replaced by the host's answers),
    // `returnType` null or System.Void for a void delegate. The result for the sink, or null.
    static MonoObject* CallQuorlan(const CallbackInfo& info, MonoArray* arguments,
                                   MonoObject* returnType) noexcept;

    // Release the records of a dispatch; null at every level is accepted. Host data inside the data areas
    // is not touched.
    static void FreeCbkProcessInfo(QLEventCbkInfo* record) noexcept;
    static void FreeEventParameterInfo(QLEParamInfo* record) noexcept;

    // Void: a null type or System.Void.
    static bool IsVoid(MonoObject* type);
    static bool IsNotVoid(MonoObject* type) { return !IsVoid(type); }

    // Binds the managed class's internal calls; once per process, before the first domain.
    static void registerInternalCalls();

    // The managed classes in the library's own assembly.
    static MonoClass* ManagedClass();
    static MonoClass* ManagedInfoClass();

  private:
    // System.Void, kept for IsVoid once the class is first used.
    static MonoClass* m_typeVoid;
};

} // namespace ql
