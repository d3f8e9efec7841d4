// qlnet run: the script language's lines, from a file or standard input. The first line that fails ends the
// run with its error.
#include "ScriptRunner.h"

#include "AwaitedTask.h"

#include "ClassName.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "FailureReport.h"
#include "NearestNames.h"
#include "OverloadChoice.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"
#include "StandardOutput.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <regex>

namespace qlnet {
namespace {

// The length test leaves a lone $ as plain text, so callers can take substr(1) and get a name that
// is not empty.
bool isName(const Word& word) {
    return !word.quoted && word.text.size() > 1 && word.text[0] == '$';
}

} // namespace

// Also the list that suggestions and Tab draw on. run() handles close and await itself and
// commandOf() the other four, so a new verb needs a branch in one of them as well as an entry
// here.
const std::vector<std::string>& ScriptRunner::verbs() {
    static const std::vector<std::string> kVerbs = {"new", "call", "get", "set", "await", "close"};
    return kVerbs;
}

std::vector<std::string> ScriptRunner::names() const {
    std::vector<std::string> names;
    for (const auto& [name, handle] : m_names)
        names.push_back(name);
    return names;
}

// Unlike held(), answers a missing name with none instead of throwing, which lets completion ask
// about a line that is still being typed.
std::optional<int32_t> ScriptRunner::idOf(const std::string& name) const {
    auto found = m_names.find(name);
    if (found == m_names.end()) return std::nullopt;
    return found->second.id();
}

// Throws when the name is missing, so callers can use the id at once; they must still expect 0, a
// name that holds null.
int32_t ScriptRunner::held(const Word& word) {
    const std::string name = word.text.substr(1);
    auto found = m_names.find(name);
    if (found != m_names.end()) return found->second.id();
    if (m_names.empty()) throw UsageError(word.text + " is not defined: no name holds anything yet");
    std::vector<std::string> known;
    // The $ goes back on so that the suggestion compares like with like and reads as it would be
    // typed.
    for (const auto& held : names())
        known.push_back("$" + held);
    const std::string suggestion = didYouMean(nearestNames(word.text, known));
    throw UsageError(word.text + " is not defined" + (suggestion.empty() ? "" : "; " + suggestion));
}

// A word that is not a $NAME is taken as a class, which is how static members are reached.
Target ScriptRunner::targetOf(const Word& word) {
    if (!isName(word)) return Target::ofType(word.text);
    const int32_t id = held(word);
    // Not a UsageError: the line is well formed, but there is no object to work on.
    if (id == 0) throw std::runtime_error(word.text + " holds null");
    return Target::ofObject(id);
}

Argument ScriptRunner::argumentOf(const Word& word) {
    if (isName(word)) {
        const int32_t id = held(word);
        // Id 0 has no object to ask for its class, so a null goes in with an empty type.
        return Argument::ofObject(word.text, id, id ? m_session.typeOf(id) : std::string());
    }
    if (!word.quoted && word.text == "null") return Argument::null();
    return Argument::ofText(word.text);
}

void ScriptRunner::close(const std::vector<Word>& words) {
    if (words.size() != 2 || !isName(words[1])) throw UsageError("close takes one $NAME");
    // Called only for its exception: erase() would pass over an unknown name in silence.
    held(words[1]);
    m_names.erase(words[1].text.substr(1));
}

// await $NAME [--timeout S]: the name keeps its task.
Outcome ScriptRunner::awaitHeld(const std::vector<Word>& words) {
    std::optional<double> timeout;
    std::vector<Word> rest;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // A --timeout with nothing after it falls through to `rest` and so ends in the usage error
        // below.
        if (!words[i].quoted && words[i].text == "--timeout" && i + 1 < words.size())
            timeout = parseTimeout(words[++i].text);
        else if (!words[i].quoted && words[i].text.rfind("--timeout=", 0) == 0)
            timeout = parseTimeout(words[i].text.substr(10));
        else
            rest.push_back(words[i]);
    }
    if (rest.size() != 1 || !isName(rest[0])) throw UsageError("usage: await $NAME [--timeout S]");
    const int32_t id = held(rest[0]);
    // The handle is borrowed because m_names goes on owning the task; this Value lasts only for
    // the call.
    const Value task{{}, id ? m_session.typeOf(id) : std::string(), ObjectHandle::borrowed(id)};
    return Outcome{awaitTask(m_table, task, timeout), {}};
}

// Works by position, so it first takes out --types and joins a class written as two words; after
// that words[1] is the target or class and words[2] the member. The edits to `words` matter to
// run(), which finds the arguments again by counting back from its end.
ObjectCommand ScriptRunner::commandOf(std::vector<Word>& words) {
    ObjectCommand command;
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Quoting is the way to pass the text --types itself as an argument.
        if (words[i].quoted) continue;
        if (words[i].text == "--types" && i + 1 < words.size()) {
            command.types = splitTypeList(words[i + 1].text);
            // The erase moves the next word to index i, so --i makes the loop look at that index
            // again. As i starts at 1, the step back cannot go below zero.
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i),
                        words.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            --i;
        } else if (words[i].text.rfind("--types=", 0) == 0) {
            command.types = splitTypeList(words[i].text.substr(8));
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(i));
            --i;
        }
    }
    // A class written ASM TYPE, as the browsing commands take one, is one word "TYPE, ASM".
    if (words.size() > 2 && !isName(words[1]) && words[0].text != "close")
        if (auto joined = assemblyAndType(m_table, words[1].text, words[2].text)) {
            // With this, call ASM TYPE METHOD and call "TYPE, ASM" METHOD have the same positions
            // from here on.
            words[1].text = *joined;
            words.erase(words.begin() + 2);
        }
    const std::string& verb = words[0].text;
    // `least` counts the verb too: get needs exactly 3 words, while call needs 3 and takes any
    // number of arguments after them.
    auto need = [&](std::size_t least, bool exact, const char* form) {
        if (words.size() < least || (exact && words.size() != least))
            throw UsageError("usage: " + std::string(form));
    };
    // Starting past the last word means that a verb which sets no other value, as get does,
    // collects no arguments.
    std::size_t firstArgument = words.size();
    if (verb == "new") {
        need(2, false, "new TYPE [ARG...]");
        command.verb = ObjectCommand::Verb::New;
        command.qualifiedName = words[1].text;
        firstArgument = 2;
    } else if (verb == "call") {
        need(3, false, "call TARGET METHOD [ARG...]");
        command.verb = ObjectCommand::Verb::Call;
        firstArgument = 3;
    } else if (verb == "get") {
        need(3, true, "get TARGET MEMBER");
        command.verb = ObjectCommand::Verb::Get;
    } else if (verb == "set") {
        need(4, true, "set TARGET MEMBER VALUE");
        command.verb = ObjectCommand::Verb::Set;
        // The value to set travels as the one argument, words[3].
        firstArgument = 3;
    } else {
        const std::string suggestion = didYouMean(nearestNames(verb, verbs()));
        throw UsageError("unknown command '" + verb + "' (" +
                         (suggestion.empty() ? "new, call, get, set, await or close" : suggestion) + ")");
    }
    if (command.verb != ObjectCommand::Verb::New) {
        command.target = targetOf(words[1]);
        command.member = words[2].text;
    }
    for (std::size_t i = firstArgument; i < words.size(); ++i)
        command.arguments.push_back(argumentOf(words[i]));
    return command;
}

// A name passed where the member writes back now holds what the member wrote, as a by-reference variable
// would; the library has released the handle it held when it was passed in.
void ScriptRunner::rebindOuts(const ObjectCommand& command, const std::vector<Word>& argumentWords,
                              Outcome& outcome) {
    for (auto& out : outcome.outs) {
        // The index comes from the outcome, so it is checked before it is used on the two parallel
        // lists; a negative one must not reach the cast.
        if (out.argument < 0 || static_cast<std::size_t>(out.argument) >= argumentWords.size()) continue;
        const Word& word = argumentWords[static_cast<std::size_t>(out.argument)];
        if (!isName(word) ||
            command.arguments[static_cast<std::size_t>(out.argument)].kind == Argument::Kind::Text)
            continue;
        // The name is there already, since argumentOf() resolved it before the call, so this finds
        // an entry and does not add one.
        ObjectHandle& slot = m_names[word.text.substr(1)];
        // Must come before the assignment, which would otherwise close a handle the library has
        // already released.
        if (out.argumentReleased) slot.release();
        slot = std::move(out.handle); // closes what the name held when the library kept its hands off it
    }
}

// Takes off a leading NAME =, then sends close and await down their own paths and the rest through
// commandOf() and the session. The checks on the form of the line come before any work, so a
// UsageError thrown here means that nothing was run.
void ScriptRunner::run(const std::vector<Word>& line) {
    if (line.empty()) return;
    std::string name;
    std::vector<Word> words = line;
    // The = must be a word of its own: sb = new T keeps a result, while sb=new is read as an
    // unknown command.
    if (words.size() >= 2 && !words[1].quoted && words[1].text == "=") {
        static const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
        if (words[0].quoted || !std::regex_match(words[0].text, identifier))
            throw UsageError("'" + words[0].text +
                             "' cannot be a name: letters, digits and _, not first a digit");
        name = words[0].text;
        words.erase(words.begin(), words.begin() + 2);
        if (words.empty()) throw UsageError("nothing after " + name + " =");
        // Keeping a result under a held name would silently release what it held.
        if (m_names.count(name))
            throw UsageError("$" + name + " already holds an object; close $" + name +
                             " first, or pick another name");
    }
    if (words[0].text == "close" && !words[0].quoted) {
        if (!name.empty()) throw UsageError("close has no result to keep");
        return close(words);
    }
    if (words[0].text == "await" && !words[0].quoted) {
        Outcome outcome = awaitHeld(words);
        printOutcome(m_table, outcome, name, m_json, std::cout);
        if (!name.empty()) m_names[name] = std::move(outcome.result.handle);
        return;
    }
    ObjectCommand command = commandOf(words);
    // The verb is known only once commandOf() has read the words, and this is the last point
    // before the command takes effect.
    if (!name.empty() && command.verb == ObjectCommand::Verb::Set)
        throw UsageError("set has no result to keep");
    Outcome outcome = m_session.perform(command);
    printOutcome(m_table, outcome, name, m_json, std::cout);
    std::vector<Word> argumentWords;
    // The arguments are the last words of the line: call $sb Append hello has 4 words and 1
    // argument, so the copy starts at index 3. Index k here matches command.arguments[k], which
    // rebindOuts() relies on.
    for (std::size_t i = words.size() - command.arguments.size(); i < words.size(); ++i)
        argumentWords.push_back(words[i]);
    rebindOuts(command, argumentWords, outcome);
    // This cannot overwrite what rebindOuts() stored: `name` was not held when the line began, so
    // it could not have been passed as an argument.
    if (!name.empty()) m_names[name] = std::move(outcome.result.handle);
}

void ScriptRunner::runLine(const std::string& line) {
    requireUtf8(line, "the line");
    std::vector<Word> words;
    try {
        words = splitLine(line);
    } catch (const std::runtime_error& failure) {
        // Rethrown as a UsageError so that a bad quote counts as a malformed line and not as
        // failed work.
        throw UsageError(failure.what());
    }
    run(words);
}

int runScriptLines(std::istream& in, ScriptRunner& runner, bool asJson) {
    std::string line;
    // Blank and comment lines count too, so the number in an error matches the line in the script.
    for (int number = 1; std::getline(in, line); ++number) {
        // Once nobody reads the output the rest of the script is not run, and that is not treated
        // as a failure.
        if (standardOutputClosed()) return kExitSuccess;
        try {
            runner.runLine(line);
        } catch (const std::exception& failure) {
            return reportFailure(failure, asJson, "line " + std::to_string(number) + ": ");
        }
    }
    return kExitSuccess;
}

namespace {

int runScript(const std::string& file, bool asJson) {
    std::ifstream opened;
    if (file != "-") {
        // Opened before the host is created, so an unreadable file ends the command first.
        opened.open(file);
        if (!opened) throw std::runtime_error("cannot read " + file);
    }
    std::istream& in = file == "-" ? std::cin : opened;
    QlnetHost host;
    // Declared after the host so that it is destroyed before it, letting go of the held objects
    // while the host still exists.
    ScriptRunner runner(host.table(), asJson);
    return runScriptLines(in, runner, asJson);
}

} // namespace

void addRunCommand(CLI::App& app, Action& chosen) {
    struct Options {
        std::string file;
        bool json = false;
    };
    // Shared because the callback and the action it stores both outlive this function. Parsing
    // only fills `chosen`; the script runs when the caller invokes it.
    auto options = std::make_shared<Options>();
    auto* run =
        app.add_subcommand("run", "run object commands from a file, one a line, keeping results by name");
    run->add_option("FILE", options->file, "the script, or - for standard input")->required();
    run->add_flag("--json", options->json, "print each result as one line of JSON");
    run->callback(
        [&chosen, options] { chosen = [options] { return runScript(options->file, options->json); }; });
}

} // namespace qlnet
