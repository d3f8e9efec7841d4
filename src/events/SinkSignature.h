#pragma once
// The declared parameter types of the generated sink that is dispatching on this thread, found on the
// managed stack. Answers read back are checked against them, so that the sink's casts of what it receives
// cannot fail inside the code that raised the event.
#include <cstddef>
#include <vector>

#include <mono/metadata/class.h>

namespace ql {

class SinkSignature {
  public:
    // The innermost sink method's signature on the calling thread; empty when CallQuorlan was reached some
    // other way (then nothing is known and nothing is checked).
    static SinkSignature OfCaller();

    // The class a value for parameter `index` must be an instance of (a by-reference parameter's element
    // class); null when unknown.
    MonoClass* ParameterClass(std::size_t index) const {
        return index < m_parameters.size() ? m_parameters[index] : nullptr;
    }

  private:
    std::vector<MonoClass*> m_parameters; // classes are runtime metadata, not collected objects
};

} // namespace ql
