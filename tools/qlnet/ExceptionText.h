#pragma once
// The error text the library writes for a failed entry, read back into its parts:
//   [message ", ("] Type: message "\n\tInner Exception: " Type: message ... [")"] [" <append>" markup]
// the library's own message (what it was doing), then the .NET exception chain outermost first, then the
// host markup that names the root cause. The library's trace of the same failure adds the stacks.
#include <string>
#include <vector>

namespace qlnet {

struct ExceptionLevel {
    std::string type;    // full type name, "System.FormatException"
    std::string message; // may span lines
    std::string stack;   // "  at ..." lines, from the trace; empty when unknown
    // A wrapper reflection puts around what the called code threw (also more than once, when a call was
    // marshalled to another thread): it says nothing of its own.
    bool isReflectionWrapper() const;
};

class ExceptionText {
  public:
    // Reads the text an entry wrote; text without an exception chain is all message.
    static ExceptionText parse(const std::string& raw);

    const std::string& message() const { return m_message; }
    const std::string& markup() const { return m_markup; } // what follows <append>, markup kept
    // Outermost first; empty when the failure was not a .NET exception.
    const std::vector<ExceptionLevel>& chain() const { return m_chain; }
    const ExceptionLevel* root() const { return m_chain.empty() ? nullptr : &m_chain.back(); }

    // Adds the stacks of the library's trace of this failure (its last DNError record), level by level.
    void addStacks(const std::string& trace);

  private:
    std::string m_message, m_markup;
    std::vector<ExceptionLevel> m_chain;
};

// The message of the last failure in the library's trace ("loading the assembly from path ..."), for the
// entries that answer a code without text; empty when the trace has none.
std::string tracedMessage(const std::string& trace);

// Host markup for a terminal: <b>...</b> as bold when `emphasis`, else plain; other tags dropped.
std::string renderMarkup(const std::string& markup, bool emphasis);

} // namespace qlnet
