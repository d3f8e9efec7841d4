/*
 * Builds event sinks as IL at run time and serves the internal calls through which managed code
 * creates them, dispatches events and frees event records. CreateCallbackHandler resolves what the
 * body calls, defines a type with one static method, emits the body, bakes the type and then
 * remembers its signature for reading answers. A raised event enters at dispatchIcall, which
 * passes the gate and runs an EventDispatch with the registry of the current domain.
 * registerInternalCalls must come first, since it binds these entries and sets the class IsVoid
 * compares with.
 */
#include "CallbackHandler.h"

#include "EventDispatch.h"
#include "EventRegistry.h"
#include "ILEmitter.h"
#include "SinkSignature.h"

#include "core/DNError.h"
#include "platform/Managed.h"
#include "platform/ManagedRuntime.h"
#include "platform/Utf.h"
#include "reflect/DNObjUtils.h"

#include <mono/metadata/exception.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/reflection.h>

namespace ql {

// Null until registerInternalCalls runs; before that IsVoid would take System.Void for a
// value-returning type.
MonoClass* CallbackHandler::m_typeVoid = nullptr;

namespace {

using mono::Method;

constexpr std::int32_t kMissingMember = QL_ERR_SINK_MEMBER_MISSING;
constexpr std::int32_t kPublic = 1;            // TypeAttributes.Public
constexpr std::int32_t kPublicStatic = 0x16;   // MethodAttributes.Public | Static
constexpr std::int32_t kPublicAccess = 0x0006; // MethodAttributes.Public, in the access mask

const Method kDefineType{"mscorlib", "System.Reflection.Emit", "ModuleBuilder",
                         "DefineType(string,System.Reflection.TypeAttributes)"};
const Method kDefineMethod{
    "mscorlib", "System.Reflection.Emit", "TypeBuilder",
    "DefineMethod(string,System.Reflection.MethodAttributes,System.Type,System.Type[])"};
const Method kSetInitLocals{"mscorlib", "System.Reflection.Emit", "MethodBuilder", "set_InitLocals(bool)"};
const Method kCreateType{"mscorlib", "System.Reflection.Emit", "TypeBuilder", "CreateType()"};

MonoClass* ownClass(const char* name) {
    MonoClass* klass = mono::ManagedRuntime::ownClass(name);
    if (!klass)
        throw DNError(kMissingMember, u"the library's own assembly lacks a class the event sinks call");
    return klass;
}

// A public method of the class by its signature; DNError 1000 when missing.
MonoMethod* requiredMethod(MonoClass* klass, const char* signature) {
    MonoMethod* method = nullptr;
    try {
        method = mono::findMethod(klass, signature);
    } catch (...) {
    }
    // A lookup that throws and one that finds nothing end in the same DNError. The mask 0x0007
    // keeps only the access bits: public static 0x16 gives 6 and passes, private 1 does not. The
    // sink calls from its own generated class, so less than public access would not do.
    if (!method || (mono_method_get_flags(method, nullptr) & 0x0007) != kPublicAccess)
        throw DNError(kMissingMember, u"event sinks need " + fromUtf8(mono_class_get_name(klass)) + u"." +
                                          fromUtf8(signature));
    return method;
}

MonoObject* reflected(MonoMethod* method) {
    return reinterpret_cast<MonoObject*>(
        mono_method_get_object(mono_domain_get(), method, mono_method_get_class(method)));
}

// Asked of the type itself, because the class of a by-reference type is that of its element and no
// longer shows the difference.
bool isByRef(MonoObject* type) {
    return mono_type_is_byref(mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type)));
}

// What a sink's body calls, resolved for the current domain.
struct SinkMembers {
    MonoObject* intPtrCtor;
    MonoObject* infoCtor;
    MonoObject* handlerCtor;
    MonoObject* callQuorlan;
    MonoObject* getTypeFromHandle;
    MonoObject* infoType;
    MonoObject* handlerType;

    SinkMembers() {
        MonoClass* handler = CallbackHandler::ManagedClass();
        MonoClass* info = CallbackHandler::ManagedInfoClass();
        handlerCtor = reflected(requiredMethod(handler, ".ctor()"));
        callQuorlan = reflected(
            requiredMethod(handler, "CallQuorlan(Orvanta.Quorlan110.CallbackInfo,object[],System.Type)"));
        // Only its presence is checked; the result is dropped, and a missing method stops sink
        // creation like the others.
        requiredMethod(mono_get_array_class(), "Initialize()");
        infoCtor = reflected(requiredMethod(info, ".ctor(intptr,intptr,intptr,int,int)"));
        MonoClass* intPtr = mono_get_intptr_class();
        // The constructor has to match the constant emitPointer pushes: long after Ldc_I8, int
        // after Ldc_I4. A change to one needs the same change in the other.
        intPtrCtor = reflected(mono::findMethod(intPtr, sizeof(void*) == 8 ? ".ctor(long)" : ".ctor(int)"));
        MonoClass* type = mono::frameworkClass("mscorlib", "System", "Type");
        getTypeFromHandle = reflected(mono::findMethod(type, "GetTypeFromHandle"));
        infoType = mono::typeObject(info);
        handlerType = mono::typeObject(handler);
    }
};

// A pointer-sized host value as a constant IntPtr, in the width pointers have where the sink runs.
void emitPointer(ILEmitter& il, const SinkMembers& members, std::intptr_t value) {
    if constexpr (sizeof(void*) == 8)
        il.EmitInt64("Ldc_I8", static_cast<std::int64_t>(value));
    else
        il.EmitInt32("Ldc_I4", static_cast<std::int32_t>(value));
    il.EmitConstructor("Newobj", members.intPtrCtor);
}

struct Parameter {
    bool byRef;
    MonoClass* element; // T: the type itself, or a by-reference type's element type
    MonoObject* elementType;
};

// For (ref int, string) this gives {true, int} and {false, string}; a null array means no
// parameters.
std::vector<Parameter> parametersOf(MonoArray* parameterTypes) {
    std::vector<Parameter> parameters;
    const std::size_t n = parameterTypes ? mono_array_length(parameterTypes) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        MonoObject* type = mono_array_get(parameterTypes, MonoObject*, i);
        // Refused here, before CreateCallbackHandler has defined anything in the module.
        if (!type) mono::raise(mono_get_exception_argument_null("parameterTypes"));
        MonoClass* element = mono::classOf(type);
        parameters.push_back({isByRef(type), element, mono::typeObject(element)});
    }
    return parameters;
}

// Emits the whole method body. Every branch has to leave the evaluation stack balanced, since the
// result of the host call waits on it while by-reference arguments are written back.
void emitBody(ILEmitter& il, const SinkMembers& members, const std::vector<Parameter>& parameters,
              MonoObject* returnType, const CallbackInfo& info) {
    const bool returnsValue = CallbackHandler::IsNotVoid(returnType);
    // l0 holds the registration record, l1 the argument array and l2 the handler; with a return
    // value, l3 holds its Type and l4 its zero value.
    MonoObject* l0 = il.DeclareLocal(members.infoType);
    MonoObject* l1 = il.DeclareLocal(mono::typeObject(mono_array_class_get(mono_get_object_class(), 1)));
    MonoObject* l2 = il.DeclareLocal(members.handlerType);
    MonoObject* l3 = nullptr;
    MonoObject* l4 = nullptr;
    if (returnsValue) {
        l3 = il.DeclareLocal(mono::typeObject(mono::frameworkClass("mscorlib", "System", "Type")));
        l4 = il.DeclareLocal(returnType);
    }
    // The registration record.
    emitPointer(il, members, info.ViReference);
    emitPointer(il, members, info.UserParameter);
    emitPointer(il, members, info.Cookie);
    // The order is the managed constructor's, three pointers and then two integers, so Cookie goes
    // before Type although the struct has them the other way round. The values are fixed in the
    // IL; later changes to info do not reach the sink.
    il.EmitInt32("Ldc_I4", info.Type);
    il.EmitInt32("Ldc_I4", info.Flags);
    il.EmitConstructor("Newobj", members.infoCtor);
    il.EmitLocal("Stloc", l0);
    // The argument array, by-reference arguments by their current values.
    il.EmitInt32("Ldc_I4", static_cast<std::int32_t>(parameters.size()));
    il.EmitType("Newarr", mono::typeObject(mono_get_object_class()));
    il.EmitLocal("Stloc", l1);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
        il.EmitLocal("Ldloc", l1);
        il.EmitInt32("Ldc_I4", static_cast<std::int32_t>(i));
        // The method is static, so argument 0 is the first parameter, with no place taken by an
        // instance.
        il.EmitInt16("Ldarg", static_cast<std::int16_t>(i));
        // A by-reference argument loads as an address. For a ref int holding 5, Ldobj turns the
        // address into 5 and Box makes the object the array can store; a plain string needs
        // neither step.
        if (p.byRef) il.EmitType("Ldobj", p.elementType);
        if (mono_class_is_valuetype(p.element)) il.EmitType("Box", p.elementType);
        il.Emit("Stelem_Ref");
    }
    if (returnsValue) {
        // The token becomes a Type object when the sink runs, so no reflection object is built
        // into the body.
        il.EmitType("Ldtoken", returnType);
        il.EmitMethod("Call", members.getTypeFromHandle);
        il.EmitLocal("Stloc", l3);
    }
    il.EmitConstructor("Newobj", members.handlerCtor);
    il.EmitLocal("Stloc", l2);
    // The host call; its result stays on the stack.
    il.EmitLocal("Ldloc", l2);
    il.EmitLocal("Ldloc", l0);
    il.EmitLocal("Ldloc", l1);
    // CallQuorlan reads a null type as void.
    if (returnsValue)
        il.EmitLocal("Ldloc", l3);
    else
        il.Emit("Ldnull");
    il.EmitMethod("Callvirt", members.callQuorlan);
    // By-reference arguments receive the array's elements.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // Changes to the elements of by-value parameters are left in the array and go no further.
        const Parameter& p = parameters[i];
        if (!p.byRef) continue;
        il.EmitInt16("Ldarg", static_cast<std::int16_t>(i));
        il.EmitLocal("Ldloc", l1);
        il.EmitInt32("Ldc_I4", static_cast<std::int32_t>(i));
        il.Emit("Ldelem_Ref");
        // Unbox yields the address inside the box, Ldobj reads the value there, and Stobj stores
        // it through the argument address pushed first. If the host answered 7 for a ref int, the
        // caller's variable becomes 7.
        if (mono_class_is_valuetype(p.element)) {
            il.EmitType("Unbox", p.elementType);
            il.EmitType("Ldobj", p.elementType);
            il.EmitType("Stobj", p.elementType);
        } else {
            // Stind_Ref does not check the type, so the cast does; it lets null through, and
            // object needs no cast.
            if (p.element != mono_get_object_class()) il.EmitType("Castclass", p.elementType);
            il.Emit("Stind_Ref");
        }
    }
    // The return value: the host's result, or the zero value of a value type for none.
    if (!returnsValue) {
        // CallQuorlan returns an object even for a void delegate, and the stack must be empty at
        // Ret.
        il.Emit("Pop");
    } else if (MonoClass* r = mono::classOf(returnType); mono_class_is_valuetype(r)) {
        // Unboxing null would throw into the raiser, hence the test. A boxed 7 survives the
        // Brfalse, is unboxed to 7 and jumps to done; a null is popped and replaced by l4. Both
        // paths reach done with exactly one value of the return type.
        const std::int32_t none = il.DefineLabel();
        const std::int32_t done = il.DefineLabel();
        il.Emit("Dup");
        il.EmitLabel("Brfalse", none);
        il.EmitType("Unbox", returnType);
        il.EmitType("Ldobj", returnType);
        il.EmitLabel("Br", done);
        il.MarkLabel(none);
        il.Emit("Pop");
        il.EmitLocal("Ldloc", l4);
        il.MarkLabel(done);
    } else if (r != mono_get_object_class()) {
        // Null passes the cast, so a missing answer is returned as null.
        il.EmitType("Castclass", returnType);
    }
    il.Emit("Ret");
}

// The registry of the domain an event is raised in. A domain's registry, once made, stays its registry for
// the process, so each thread keeps the last one it found and asks the shared table only for another domain.
thread_local MonoDomain* t_lastDomain = nullptr;
// Set together with t_lastDomain and meaningful only while that is not null.
thread_local EventRegistry* t_lastRegistry = nullptr;

EventRegistry* registryOf(MonoDomain* domain) {
    // The null test keeps a null domain from matching the initial, empty cache.
    if (domain && domain == t_lastDomain) return t_lastRegistry;
    EventRegistry* found = EventRegistry::find(domain);
    // A miss is not kept, so a domain that gets its registry later is found at its next event.
    if (found) {
        t_lastDomain = domain;
        t_lastRegistry = found;
    }
    return found;
}

// ---- Internal calls of the managed CallbackHandler --------------------------------------------------------

MonoObject* dispatchIcall(CallbackInfo* info, MonoArray* arguments, MonoObject* returnType) {
    // Once the host has closed the library, events no longer reach it: the sink returns its zero value.
    const mono::ManagedRuntime::CallGate gate;
    if (!info || !gate.admitted()) return nullptr;
    // The gate is a local and so is held until the dispatch has ended.
    return CallbackHandler::CallQuorlan(*info, arguments, returnType);
}

MonoObject* createIcall(MonoObject* module, MonoString* typeName, MonoString* methodName,
                        MonoArray* parameterTypes, MonoObject* returnType, CallbackInfo* info) {
    try {
        // Null parameterTypes and returnType are let through: they mean no parameters and void.
        if (!module || !typeName || !methodName || !info) return nullptr;
        return CallbackHandler::CreateCallbackHandler(module, mono::toU16(typeName), mono::toU16(methodName),
                                                      parameterTypes, returnType, *info);
    } catch (...) {
        return nullptr; // nothing crosses an internal call; no sink is the answer
    }
}

void freeRecordIcall(void* record) {
    CallbackHandler::FreeCbkProcessInfo(static_cast<QLEventCbkInfo*>(record));
}

void freeParameterIcall(void* record) {
    CallbackHandler::FreeEventParameterInfo(static_cast<QLEParamInfo*>(record));
}

} // namespace

MonoClass* CallbackHandler::ManagedClass() {
    return ownClass("CallbackHandler");
}

MonoClass* CallbackHandler::ManagedInfoClass() {
    return ownClass("CallbackInfo");
}

bool CallbackHandler::IsVoid(MonoObject* type) {
    // Classes are compared rather than Type objects, which differ from domain to domain.
    return !type || mono::classOf(type) == m_typeVoid;
}

MonoObject* CallbackHandler::CreateCallbackHandler(MonoObject* module, std::u16string_view typeName,
                                                   std::u16string_view methodName, MonoArray* parameterTypes,
                                                   MonoObject* returnType, const CallbackInfo& info) {
    // Resolved first, so that a missing member throws before the module gains a type.
    const SinkMembers members;
    if (!returnType) returnType = mono::typeObject(mono_get_void_class());
    const std::vector<Parameter> parameters = parametersOf(parameterTypes);
    MonoObject* typeBuilder = kDefineType.call(module, mono::str(typeName), kPublic);
    MonoObject* methodBuilder =
        kDefineMethod.call(typeBuilder, mono::str(methodName), kPublicStatic, returnType, parameterTypes);
    // The body loads l4 without ever storing to it; only zeroed locals make that the zero value of
    // the return type.
    kSetInitLocals.call(methodBuilder, true);
    ILEmitter il(methodBuilder);
    emitBody(il, members, parameters, returnType, info);
    MonoObject* sink = kCreateType.call(typeBuilder);
    // Remembered only once the type is complete. EventDispatch looks the signature up by the same
    // info to learn which class each answer must have.
    SinkSignature::remember(info, parameterTypes);
    return sink;
}

MonoObject* CallbackHandler::CallQuorlan(const CallbackInfo& info, MonoArray* arguments,
                                         MonoObject* returnType) noexcept {
    try {
        // A null registry is accepted: the run then fails before the host is called and yields
        // null. The dispatch releases its record on leaving this block, after the result has been
        // taken.
        EventDispatch dispatch(info, returnType, registryOf(mono_domain_get()));
        return dispatch.run(arguments);
    } catch (...) {
        return nullptr;
    }
}

// For heap records only, since the data area and the record itself are freed. EventDispatch
// releases the contents of its inline slots on its own for that reason. The name goes through
// FreeUnicodeString, not Free, so a name kept elsewhere must be set to null beforehand.
void CallbackHandler::FreeEventParameterInfo(QLEParamInfo* record) noexcept {
    if (!record) return;
    DNObjUtils::Free(record->data);
    record->data = nullptr;
    if (IqlTypeDescriptor* td = record->typeDescriptor) td->lpVtbl->Release(td);
    record->typeDescriptor = nullptr;
    DNObjUtils::FreeUnicodeString(record->typeName);
    record->typeName = nullptr;
    DNObjUtils::Free(record);
}

void CallbackHandler::FreeCbkProcessInfo(QLEventCbkInfo* record) noexcept {
    if (!record) return;
    if (record->params) {
        // numParams must be the count the array was made for; EventDispatch restores it after the
        // host call. A record filled part-way is fine: with 10 parameters and 4 slots made, the
        // other 6 pointers are null and skipped.
        for (std::int32_t j = 0; j < record->numParams; ++j) {
            FreeEventParameterInfo(record->params[j]);
            record->params[j] = nullptr;
        }
        DNObjUtils::Free(record->params);
        record->params = nullptr;
    }
    DNObjUtils::Free(record);
}

void CallbackHandler::registerInternalCalls() {
    // Stored before the calls are bound, so IsVoid is ready when the first of them arrives. The
    // names below must match the managed declarations exactly, and so must the parameters of the
    // functions.
    m_typeVoid = mono_get_void_class();
    mono_add_internal_call("Orvanta.Quorlan110.CallbackHandler::Dispatch",
                           reinterpret_cast<const void*>(&dispatchIcall));
    mono_add_internal_call("Orvanta.Quorlan110.CallbackHandler::CreateCallbackHandler",
                           reinterpret_cast<const void*>(&createIcall));
    mono_add_internal_call("Orvanta.Quorlan110.CallbackHandler::FreeCbkProcessInfo",
                           reinterpret_cast<const void*>(&freeRecordIcall));
    mono_add_internal_call("Orvanta.Quorlan110.CallbackHandler::FreeEventParameterInfo",
                           reinterpret_cast<const void*>(&freeParameterIcall));
}

} // namespace ql
