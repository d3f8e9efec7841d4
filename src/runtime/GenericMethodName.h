#pragma once
// A method name as the host writes it: a plain name, or a name with the type arguments of a generic method
// in the spelling .NET uses for those of a generic type, `Name[[T1, Assembly],[T2, Assembly]]` (each an
// assembly-qualified name) or `Name[T1,T2]` (full names of types of the core library or of the member's own
// assembly); the two forms may be mixed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

class GenericMethodName {
  public:
    // Splits `text`; nullopt with `problem` set when the brackets are unbalanced or empty, an argument is
    // empty, or something follows the closing bracket. A name without '[' is plain.
    static std::optional<GenericMethodName> parse(std::u16string_view text, std::u16string& problem);
    // Whether a member name carries brackets at all (properties and fields take none).
    static bool hasTypeArguments(std::u16string_view text) { return text.find(u'[') != text.npos; }

    std::u16string_view name() const { return m_name; }
    bool isGeneric() const { return !m_arguments.empty(); }

    struct Argument {
        std::u16string_view text; // the type's name, without the brackets of the qualified form
        bool qualified;           // written as [name, assembly]
    };
    const std::vector<Argument>& arguments() const { return m_arguments; }

  private:
    std::u16string_view m_name;
    std::vector<Argument> m_arguments;
};

} // namespace ql
