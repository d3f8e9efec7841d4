#pragma once
// Tab in qlnet shell: the command at the start of a line, a held $name, a type name namespace by namespace
// (from the classes of the assembly cache) after new and as a target, and after a target the names of its
// class's members: methods for call, properties and fields for get and set; static ones for a class, instance
// ones for a $name.
#include "LineEditor.h"
#include "ScriptLine.h"
#include "TypeNameIndex.h"

#include <map>
#include <string>
#include <vector>

namespace qlnet {

class ScriptRunner;

class ShellCompletion {
  public:
    // `extraCommands` are the shell's own words (exit, help), offered with the script's commands.
    ShellCompletion(const QLAppDomainSetup& table, const ScriptRunner& runner,
                    std::vector<std::string> extraCommands);

    Completion complete(const std::string& beforeCursor);

  private:
    struct Candidate {
        std::string value; // what the word becomes
        std::string label; // how it is listed
        bool ends = true;  // a whole word: a blank follows; a namespace goes on
    };
    // The words before the cursor, and the one being typed.
    struct Partial {
        std::vector<Word> words;
        std::string current;    // its text, quotes taken off
        std::size_t length = 0; // its length as typed
        char quote = 0;         // the quote it opened, if any
        bool valid = true;      // false in a comment, or where quotes are mixed into a word
    };
    static Partial partialOf(const std::string& line);

    std::vector<Candidate> candidatesFor(const Partial& partial);
    std::vector<Candidate> commands() const;
    std::vector<Candidate> heldNames() const;
    std::vector<Candidate> typeNames(const std::string& prefix);
    std::vector<Candidate> memberNames(const std::string& verb, const Word& target);
    static Completion choose(const Partial& partial, const std::vector<Candidate>& candidates);

    const QLAppDomainSetup& m_table;
    const ScriptRunner& m_runner;
    std::vector<std::string> m_extraCommands;
    TypeNameIndex m_types;
    std::map<std::string, std::vector<std::string>> m_members; // by verb kind and class
};

} // namespace qlnet
