#pragma once
// The declared parameter types of the generated sink that is dispatching on this thread, found on the
// managed stack. Answers read back are checked against them, so that the sink's casts of what it receives
// cannot fail inside the code that raised the event.
#include "CallbackInfo.h"

#include <cstddef>
#include <vector>

#include <mono/metadata/class.h>
#include <mono/metadata/object.h>

namespace ql {

class SinkSignature {
  public:
    // Notes the parameter types (a System.Type[]) of a sink generated in the current domain for `info`.
    static void remember(const CallbackInfo& info, MonoArray* parameterTypes);
    // The signature of the sink dispatching for `info`: the remembered one when only one sink of the domain
    // carries these values, else the innermost sink method's on this thread's stack; empty when
    // CallQuorlan was reached some other way (then nothing is known and nothing is checked).
    static SinkSignature forDispatch(const CallbackInfo& info);

    // The class a value for parameter `index` must be an instance of (a by-reference parameter's element
    // class); null when unknown.
    MonoClass* parameterClass(std::size_t index) const {
        return index < m_parameters.size() ? m_parameters[index] : nullptr;
    }

  private:
    static SinkSignature ofCaller();

    std::vector<MonoClass*> m_parameters; // classes are runtime metadata, not collected objects
};

} // namespace ql
