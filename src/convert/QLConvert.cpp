#include "QLConvert.h"

#include "platform/Managed.h"

#include <mono/metadata/exception.h>

namespace ql {
namespace {

using mono::Method;

const Method kIsPrimitive{"mscorlib", "System", "Type", "get_IsPrimitive()"};
const Method kIsArray{"mscorlib", "System", "Type", "get_IsArray()"};
const Method kIsEnum{"mscorlib", "System", "Type", "get_IsEnum()"};

bool flag(const Method& property, MonoObject* type) {
    return mono::unbox<MonoBoolean>(property.call(type)) != 0;
}

bool isClass(MonoObject* type, MonoClass* klass) {
    return type == mono::typeObject(klass);
}

} // namespace

bool QLConvert::CreatesCopy(MonoObject* type) {
    if (!type) mono::raise(mono_get_exception_argument_null("type"));
    MonoClass* decimalClass = mono::frameworkClass("mscorlib", "System", "Decimal");
    MonoClass* dateTimeClass = mono::frameworkClass("mscorlib", "System", "DateTime");
    return flag(kIsPrimitive, type) || isClass(type, decimalClass) || isClass(type, dateTimeClass) ||
           isClass(type, mono_get_string_class()) || flag(kIsArray, type) || flag(kIsEnum, type);
}

} // namespace ql
