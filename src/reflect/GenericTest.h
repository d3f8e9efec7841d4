#pragma once
// The generic-definition test: per domain, the public instance properties "IsGenericTypeDefinition" of
// System.Type and "IsGenericMethodDefinition" of MethodBase, looked up once by name. A runtime without
// them leaves the description absent, and then nothing counts as generic.
#include "platform/GcHandle.h"

#include <mono/metadata/object.h>

namespace ql {

class GenericTest {
  public:
    // The current domain's descriptions, looked up on first use.
    static const GenericTest& current();

    bool typeTestAvailable() const { return m_typeGetter != nullptr; }
    bool methodTestAvailable() const { return m_methodGetter != nullptr; }
    // False when the test is not available.
    bool isGenericType(MonoObject* type) const;
    bool isGenericMethod(MonoObject* method) const;

    // The PropertyInfo objects (m_IsGenericTypeDefinitionInfo, m_IsGenericMethodDefinitionInfo), or null.
    MonoObject* typeDefinitionInfo() const;
    MonoObject* methodDefinitionInfo() const;

  private:
    GenericTest();
    friend struct GenericTestTable;

    mono::GcHandle m_IsGenericTypeDefinitionInfo;
    mono::GcHandle m_IsGenericMethodDefinitionInfo;
    // The properties' getters, called virtually: what PropertyInfo.GetValue would run, without its binder.
    MonoMethod* m_typeGetter = nullptr;
    MonoMethod* m_methodGetter = nullptr;
};

} // namespace ql
