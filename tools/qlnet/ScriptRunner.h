#pragma once
// The script language of qlnet run and qlnet shell: object commands, one a line, with results kept by name.
//
//     sb = new System.Text.StringBuilder      # NAME = keeps the result of new, call or get
//     call $sb Append hello                   # $NAME passes it as a target or an argument
//     close $sb                               # releases it
//     n = await $task [--timeout S]           # the result of a task it holds
#include "ObjectSession.h"
#include "ScriptLine.h"

#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qlnet {

class ScriptRunner {
  public:
    ScriptRunner(const QLAppDomainSetup& table, bool asJson)
        : m_table(table), m_session(table), m_json(asJson) {}

    // Runs one line, printing its result. Throws UsageError for a line that is not well formed (bad quotes,
    // an unknown command, a $NAME not held, a name already held), other exceptions when the work fails.
    void runLine(const std::string& line);
    void run(const std::vector<Word>& words);

    // The commands of the language.
    static const std::vector<std::string>& verbs();
    // The names held, sorted.
    std::vector<std::string> names() const;
    // The object id `name` (without its $) holds: 0 for null, none when it is not held.
    std::optional<int32_t> idOf(const std::string& name) const;

  private:
    // Takes the options out of `words`.
    ObjectCommand commandOf(std::vector<Word>& words);
    int32_t held(const Word& word);
    Target targetOf(const Word& word);
    Argument argumentOf(const Word& word);
    void close(const std::vector<Word>& words);
    // await $NAME [--timeout S]: the name keeps its task.
    Outcome awaitHeld(const std::vector<Word>& words);
    void rebindOuts(const ObjectCommand& command, const std::vector<Word>& argumentWords, Outcome& outcome);

    const QLAppDomainSetup& m_table;
    ObjectSession m_session;
    bool m_json;
    std::map<std::string, ObjectHandle> m_names;
};

// Runs the lines of `in` until one fails ("line N: ..." on standard error, as JSON with `asJson`) or the
// output is closed; the exit code.
int runScriptLines(std::istream& in, ScriptRunner& runner, bool asJson);

} // namespace qlnet
