#include "SinkSignature.h"

#include "SinkAssembly.h"

#include <cstring>

#include <mono/metadata/assembly.h>
#include <mono/metadata/image.h>
#include <mono/metadata/loader.h>
#include <mono/metadata/metadata.h>

namespace ql {
namespace {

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

} // namespace

SinkSignature SinkSignature::OfCaller() {
    MonoMethod* sink = nullptr;
    mono_stack_walk_no_il(&findSink, &sink);
    SinkSignature signature;
    if (!sink) return signature;
    MonoMethodSignature* methodSignature = mono_method_signature(sink);
    if (!methodSignature) return signature;
    void* iter = nullptr;
    while (MonoType* type = mono_signature_get_params(methodSignature, &iter))
        signature.m_parameters.push_back(mono_class_from_mono_type(type));
    return signature;
}

} // namespace ql
