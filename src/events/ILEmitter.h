#pragma once
// An ILGenerator of a method being built, driven from C++: one call per emitted instruction. Operation
// codes are named as the runtime's OpCodes fields ("Ldc_I4"); every call goes through the runtime's own
// Reflection.Emit, so the IL and its checks are the runtime's.
#include <cstdint>

#include <mono/metadata/object.h>

namespace ql {

class ILEmitter {
  public:
    // The generator of a MethodBuilder (System.Reflection.Emit.MethodBuilder).
    explicit ILEmitter(MonoObject* methodBuilder);

    // A new local of `type` (System.Type): its LocalBuilder.
    MonoObject* DeclareLocal(MonoObject* type);
    // A new label, as the runtime's Label value.
    std::int32_t DefineLabel();
    void MarkLabel(std::int32_t label);

    void Emit(const char* opCode);
    void EmitInt32(const char* opCode, std::int32_t operand);
    void EmitInt64(const char* opCode, std::int64_t operand);
    // Argument and local indexes of the long forms are 16 bits wide.
    void EmitInt16(const char* opCode, std::int16_t operand);
    void EmitType(const char* opCode, MonoObject* type);
    void EmitConstructor(const char* opCode, MonoObject* constructorInfo);
    void EmitMethod(const char* opCode, MonoObject* methodInfo);
    void EmitLocal(const char* opCode, MonoObject* localBuilder);
    void EmitLabel(const char* opCode, std::int32_t label);

  private:
    MonoObject* m_il; // on the stack of the emitting call only
};

} // namespace ql
