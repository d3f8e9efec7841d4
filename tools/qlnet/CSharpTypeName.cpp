/*
 * Rewrites a runtime type name in C# form: "System.Collections.Generic.List`1[[System.Int32,
 * mscorlib]]" becomes "List<Int32>" when namespaces are dropped. A recursive parser moves a single
 * cursor through the text and builds a tree of names, type arguments and suffixes, skipping the
 * assembly names inside double brackets. A recursive writer then hands the arguments out to the
 * nested levels by their arity. If the parser cannot read the text to its end, the name is
 * returned unchanged.
 */
#include "CSharpTypeName.h"

#include <optional>
#include <string_view>
#include <vector>

namespace qlnet {
namespace {

struct ParsedType {
    std::string name; // "Namespace.Outer`1+Inner", escapes kept
    std::vector<ParsedType> arguments;
    std::string suffixes; // "[]", "[,]", "*", "&" as written
};

class TypeNameParser {
  public:
    explicit TypeNameParser(std::string_view text) : m_text(text) {}

    std::optional<ParsedType> whole() {
        auto type = parse();
        // Text left over counts as failure. "System.String, mscorlib" stops at the comma and so
        // comes back as it was.
        if (!type || m_at != m_text.size()) return std::nullopt;
        return type;
    }

  private:
    bool at(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }

    std::optional<ParsedType> parse() {
        ParsedType type;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            // A backslash and the character after it are taken together, so an escaped bracket or
            // comma does not end the name.
            if (c == '\\' && m_at + 1 < m_text.size()) {
                type.name += m_text.substr(m_at, 2);
                m_at += 2;
                continue;
            }
            if (c == '[' || c == ']' || c == ',' || c == '*' || c == '&') break;
            type.name += c;
            ++m_at;
        }
        if (type.name.empty()) return std::nullopt;
        if (at('[') && startsArguments() && !arguments(type)) return std::nullopt;
        while (m_at < m_text.size()) {
            if (at('*') || at('&')) {
                type.suffixes += m_text[m_at++];
            } else if (at('[') && !startsArguments()) {
                const auto end = m_text.find(']', m_at);
                if (end == std::string_view::npos) return std::nullopt;
                type.suffixes += m_text.substr(m_at, end - m_at + 1);
                m_at = end + 1;
            } else {
                break;
            }
        }
        return type;
    }

    // "[]", "[,]" and "[*]" are arrays; anything else after "[" is a type argument.
    bool startsArguments() const {
        // A lone "[" at the end is not taken as arguments; the suffix loop then finds no "]" and
        // the parse fails.
        if (m_at + 1 >= m_text.size()) return false;
        const char next = m_text[m_at + 1];
        return next != ']' && next != ',' && next != '*';
    }

    // "[[T, Assembly],[U, Assembly]]" or "[T,U]".
    bool arguments(ParsedType& type) {
        ++m_at; // '['
        for (;;) {
            if (at('[')) {
                ++m_at;
                auto argument = parse();
                if (!argument) return false;
                type.arguments.push_back(std::move(*argument));
                if (!skipAssembly()) return false;
            } else {
                auto argument = parse();
                if (!argument) return false;
                type.arguments.push_back(std::move(*argument));
            }
            if (at(',')) {
                ++m_at;
                continue;
            }
            if (!at(']')) return false;
            ++m_at;
            return true;
        }
    }

    // ", mscorlib, Version=..." up to the "]" that closes the argument; brackets inside are balanced.
    bool skipAssembly() {
        int depth = 0;
        for (; m_at < m_text.size(); ++m_at) {
            const char c = m_text[m_at];
            if (c == '[') ++depth;
            // The depth is compared before it is lowered: an inner "]" takes it from 1 to 0 and
            // the scan goes on, while the next one finds 0 and closes the argument.
            if (c == ']' && depth-- == 0) {
                ++m_at;
                return true;
            }
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

std::string written(const ParsedType& type, Namespaces namespaces) {
    // Each nested level takes as many of the arguments as its arity says, outermost first.
    std::vector<std::string> levels;
    std::size_t begin = 0;
    // Runs one step past the end so that the last level is stored too: "Outer`1+Inner`1" gives
    // "Outer`1" and "Inner`1". An escaped plus does not split.
    for (std::size_t i = 0; i <= type.name.size(); ++i)
        if (i == type.name.size() || (type.name[i] == '+' && (i == 0 || type.name[i - 1] != '\\'))) {
            levels.push_back(type.name.substr(begin, i - begin));
            begin = i + 1;
        }
    if (namespaces == Namespaces::Dropped) {
        const auto dot = levels[0].rfind('.');
        if (dot != std::string::npos) levels[0] = levels[0].substr(dot + 1);
    }
    std::string out;
    // Shared by all levels: with arguments A and B, "Outer`1+Inner`1" gives "Outer<A>.Inner<B>".
    std::size_t next = 0;
    for (std::size_t l = 0; l < levels.size(); ++l) {
        std::string level = levels[l];
        std::size_t arity = 0;
        if (const auto tick = level.find('`'); tick != std::string::npos) {
            // The leading zero lets stoul accept an empty rest, which gives arity 0 and no angle
            // brackets.
            arity = std::stoul("0" + level.substr(tick + 1));
            level = level.substr(0, tick);
        }
        out += (l ? "." : "") + level;
        if (arity == 0) continue;
        // A generic type definition has no arguments: "Dictionary<,>", as typeof writes it.
        if (next >= type.arguments.size()) {
            out += "<" + std::string(arity - 1, ',') + ">";
            continue;
        }
        out += "<";
        for (std::size_t a = 0; a < arity && next < type.arguments.size(); ++a)
            out += (a ? ", " : "") + written(type.arguments[next++], namespaces);
        out += ">";
    }
    return out + type.suffixes;
}

} // namespace

std::string csharpTypeName(const std::string& runtimeName, Namespaces namespaces) {
    auto parsed = TypeNameParser(runtimeName).whole();
    if (!parsed) return runtimeName;
    return written(*parsed, namespaces);
}

} // namespace qlnet
