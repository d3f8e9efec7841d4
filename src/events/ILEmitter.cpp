/*
 * Writes IL into a method under construction by calling the managed ILGenerator. The constructor
 * fetches the generator from the MethodBuilder, and all later calls append to that one stream, so
 * their order is the order of the instructions. Each Emit variant hands an operation code's name
 * and its operand to emitWith, which reads the code's value from the static OpCodes class and
 * calls the overload for that operand type.
 */
#include "ILEmitter.h"

#include "platform/Managed.h"

#include <array>
#include <cstddef>

#include <mono/metadata/appdomain.h>
#include <mono/metadata/exception.h>

namespace ql {
namespace {

using mono::Method;

constexpr const char* kEmit = "System.Reflection.Emit";

const Method kGetILGenerator{"mscorlib", kEmit, "MethodBuilder", "GetILGenerator()"};
const Method kDeclareLocal{"mscorlib", kEmit, "ILGenerator", "DeclareLocal(System.Type)"};
const Method kDefineLabel{"mscorlib", kEmit, "ILGenerator", "DefineLabel()"};
const Method kMarkLabel{"mscorlib", kEmit, "ILGenerator", "MarkLabel(System.Reflection.Emit.Label)"};
// All of these share the name Emit, so the parameter list in the text is what selects the
// overload, and with it how many operand bytes are written.
const Method kEmitPlain{"mscorlib", kEmit, "ILGenerator", "Emit(System.Reflection.Emit.OpCode)"};
const Method kEmitInt32{"mscorlib", kEmit, "ILGenerator", "Emit(System.Reflection.Emit.OpCode,int)"};
const Method kEmitInt64{"mscorlib", kEmit, "ILGenerator", "Emit(System.Reflection.Emit.OpCode,long)"};
const Method kEmitInt16{"mscorlib", kEmit, "ILGenerator", "Emit(System.Reflection.Emit.OpCode,int16)"};
const Method kEmitType{"mscorlib", kEmit, "ILGenerator", "Emit(System.Reflection.Emit.OpCode,System.Type)"};
const Method kEmitConstructor{"mscorlib", kEmit, "ILGenerator",
                              "Emit(System.Reflection.Emit.OpCode,System.Reflection.ConstructorInfo)"};
const Method kEmitMethod{"mscorlib", kEmit, "ILGenerator",
                         "Emit(System.Reflection.Emit.OpCode,System.Reflection.MethodInfo)"};
const Method kEmitLocal{"mscorlib", kEmit, "ILGenerator",
                        "Emit(System.Reflection.Emit.OpCode,System.Reflection.Emit.LocalBuilder)"};
const Method kEmitLabel{"mscorlib", kEmit, "ILGenerator",
                        "Emit(System.Reflection.Emit.OpCode,System.Reflection.Emit.Label)"};

// The bytes of one OpCodes field: a small value type without references, so a copy on the C++ stack is
// what the runtime wants as a by-value argument.
class OpCodeValue {
  public:
    explicit OpCodeValue(const char* name) {
        MonoClass* opCodes = mono::frameworkClass("mscorlib", kEmit, "OpCodes");
        MonoClass* opCode = mono::frameworkClass("mscorlib", kEmit, "OpCode");
        MonoClassField* field = mono_class_get_field_from_name(opCodes, name);
        // The copy below has no length limit of its own, so an OpCode larger than the buffer is
        // refused first. A misspelled operation code name also ends here, as a missing field
        // exception.
        if (!field || mono_class_value_size(opCode, nullptr) > static_cast<std::int32_t>(m_bytes.size()))
            mono::raise(mono_get_exception_missing_field("OpCodes", name));
        MonoVTable* vtable = mono_class_vtable(mono_domain_get(), opCodes);
        if (!vtable) mono::raise(mono_get_exception_type_load(mono::str(u"OpCodes"), nullptr));
        // The OpCodes fields are filled by the class's static constructor. Without this call the
        // first read could copy zeros.
        mono_runtime_class_init(vtable);
        mono_field_static_get_value(vtable, field, m_bytes.data());
    }
    void* get() { return m_bytes.data(); }

  private:
    alignas(8) std::array<std::byte, 32> m_bytes{};
};

// One ILGenerator.Emit overload: the operation code's value, then the operand as the overload takes it.
template <typename... Operand>
void emitWith(MonoObject* il, const Method& overload, const char* opCode, Operand... operand) {
    // Lives until the call returns, because the argument passed is a pointer to its bytes.
    OpCodeValue code(opCode);
    overload.call(il, code.get(), operand...);
}

} // namespace

ILEmitter::ILEmitter(MonoObject* methodBuilder) : m_il(kGetILGenerator.call(methodBuilder)) {}

MonoObject* ILEmitter::DeclareLocal(MonoObject* type) {
    return kDeclareLocal.call(m_il, type);
}

// The managed Label is a struct around one 32-bit integer, so it can be unboxed as a plain number
// and handed back the same way. The number has meaning only for this generator.
std::int32_t ILEmitter::DefineLabel() {
    return mono::unbox<std::int32_t>(kDefineLabel.call(m_il));
}

// Fixes the label at the current end of the stream; a label can be marked once.
void ILEmitter::MarkLabel(std::int32_t label) {
    kMarkLabel.call(m_il, label);
}

void ILEmitter::Emit(const char* opCode) {
    emitWith(m_il, kEmitPlain, opCode);
}

// Writes four operand bytes, which suits Ldc_I4. A short form such as Ldc_I4_S takes one byte, and
// the other three would be read as instructions.
void ILEmitter::EmitInt32(const char* opCode, std::int32_t operand) {
    emitWith(m_il, kEmitInt32, opCode, operand);
}

void ILEmitter::EmitInt64(const char* opCode, std::int64_t operand) {
    emitWith(m_il, kEmitInt64, opCode, operand);
}

// Writes two operand bytes, as Ldarg, Starg and Ldloc expect.
void ILEmitter::EmitInt16(const char* opCode, std::int16_t operand) {
    emitWith(m_il, kEmitInt16, opCode, operand);
}

void ILEmitter::EmitType(const char* opCode, MonoObject* type) {
    emitWith(m_il, kEmitType, opCode, type);
}

void ILEmitter::EmitConstructor(const char* opCode, MonoObject* constructorInfo) {
    emitWith(m_il, kEmitConstructor, opCode, constructorInfo);
}

void ILEmitter::EmitMethod(const char* opCode, MonoObject* methodInfo) {
    emitWith(m_il, kEmitMethod, opCode, methodInfo);
}

// The local must come from DeclareLocal on this same emitter; ILGenerator refuses one that belongs
// to another method.
void ILEmitter::EmitLocal(const char* opCode, MonoObject* localBuilder) {
    emitWith(m_il, kEmitLocal, opCode, localBuilder);
}

// The label may still be unmarked, as in a forward branch: the generator fills in the distance
// when the method is completed, so it must be marked by then.
void ILEmitter::EmitLabel(const char* opCode, std::int32_t label) {
    emitWith(m_il, kEmitLabel, opCode, label);
}

} // namespace ql
