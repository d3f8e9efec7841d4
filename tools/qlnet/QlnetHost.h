#pragma once
// The command-line host's side of the library: one server in the default domain and its entry table.
#include "quorlan110.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace qlnet {

class QlnetHost {
  public:
    // The process's one server: the first host made starts the runtime and initialises the default domain's
    // server, later ones share it. Throws std::runtime_error on failure.
    QlnetHost();
    // The number this host gives the default domain at Initialize.
    static constexpr int32_t kDomain = 1;
    const QLAppDomainSetup& table() const { return *m_setup; }

    // Takes the text out of a host string handle the library wrote, and disposes the handle.
    static std::string takeText(LStrHandle& handle);

  private:
    const QLAppDomainSetup* m_setup;
};

// What a failing entry was asked for, as the user wrote it, so that the failure can name it and look for it.
struct Subject {
    enum class Kind { None, Assembly, Type, Method, Field, Event };
    Kind kind = Kind::None;
    std::string assembly; // as written, or where the class was found; empty: mscorlib
    std::string type;
    std::string member;         // Method, Field (a property or field) and Event
    bool assemblyFirst = false; // written as the browsing commands take it, ASM TYPE
    bool assemblyNamed = true;  // false: qlnet looked for the class, the user named no assembly

    static Subject ofAssembly(std::string assembly) {
        Subject s;
        s.kind = Kind::Assembly;
        s.assembly = std::move(assembly);
        return s;
    }
    static Subject ofType(std::string assembly, std::string type, bool assemblyFirst = false) {
        Subject s = ofAssembly(std::move(assembly));
        s.kind = Kind::Type;
        s.type = std::move(type);
        s.assemblyFirst = assemblyFirst;
        return s;
    }
    // A class as ClassName found it, and a member of it for the member kinds.
    template <typename Class> static Subject of(Kind kind, const Class& cls, std::string member = {}) {
        Subject s = ofType(cls.writtenAssembly(), cls.name());
        s.kind = kind;
        s.member = std::move(member);
        s.assemblyNamed = cls.assemblyWasNamed();
        return s;
    }
};

// An entry point that answered a failure: its name, code and text, what it was asked for, what qlnet was
// doing, and the library's trace of it. what() is one line with all of them.
class EntryFailure : public std::runtime_error {
  public:
    EntryFailure(const std::string& entry, int32_t code, const std::string& text, Subject subject = {},
                 std::string doing = {});
    const std::string& entry() const { return m_entry; }
    int32_t code() const { return m_code; }
    const std::string& text() const { return m_text; }
    const Subject& subject() const { return m_subject; }
    const std::string& doing() const { return m_doing; } // "listing the constructors of System.Uri"
    const std::string& trace() const { return m_trace; }

  private:
    std::string m_entry;
    int32_t m_code;
    std::string m_text;
    Subject m_subject;
    std::string m_doing;
    std::string m_trace;
};

// A command the user wrote that cannot be carried out as written: a name several things answer to, text
// that is not UTF-8. Exits with the usage code.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws EntryFailure when `code` is not 0, taking (and disposing) the text the entry wrote into `error`.
void checkEntry(const char* entry, int32_t code, LStrHandle& error, const Subject& subject = {});

// UTF-16 and UTF-8 (the host's text) both ways; broken UTF-8 becomes U+FFFD.
std::string toUtf8(const char16_t* text);
std::u16string toUtf16(const std::string& text);

// The offset of the first byte that is not part of well-formed UTF-8, if any.
std::optional<std::size_t> brokenUtf8(const std::string& text);
// Throws UsageError naming `what` ("the type name") when `text` is not UTF-8: .NET names and values are
// Unicode, and a byte that is not would silently become another character.
void requireUtf8(const std::string& text, const std::string& what);

} // namespace qlnet
