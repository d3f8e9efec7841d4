/*
 * Works out what Tab does from the text before the cursor. That text is split into finished words
 * and the one being typed, the finished words decide which kind of candidate fits, and the
 * candidates are narrowed to a replacement or a list of choices. The splitting and the test for a
 * held name repeat the script runner's rules and have to change along with them. Held names are
 * read from the runner each time, while member names are kept after the first lookup.
 */
#include "ShellCompletion.h"

#include "ClassName.h"
#include "MemberCatalog.h"
#include "ScriptRunner.h"

#include <algorithm>
#include <optional>
#include <set>

namespace qlnet {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The same test as isName() in ScriptRunner.cpp; if they differed, Tab would offer static members
// where the runner sees an object, or the reverse.
bool isHeldName(const Word& word) {
    return !word.quoted && word.text.size() > 1 && word.text[0] == '$';
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A # matters only in front, because inside a word it does not begin a comment. A type written
// with its assembly contains a blank and so gets quotes.
bool needsQuotes(const std::string& value) {
    return value.find_first_of(" \t\"'") != std::string::npos || (!value.empty() && value[0] == '#');
}

// `values` must not be empty. Append and AppendLine give Append.
std::string commonPrefix(const std::vector<std::string>& values) {
    std::string common = values.front();
    for (const auto& value : values) {
        std::size_t n = 0;
        while (n < common.size() && n < value.size() && common[n] == value[n])
            ++n;
        common.resize(n);
    }
    return common;
}

// The last part of a dotted name: "Text." for "System.Text.", "StringBuilder" for
// "System.Text.StringBuilder".
std::string lastPart(const std::string& name) {
    // A final dot is left out of the search. For "System.Text." end is 11, the search starts at 10
    // and finds the dot at 6, and the rest is "Text.".
    const std::size_t end = name.size() > 1 && name.back() == '.' ? name.size() - 1 : name.size();
    const std::size_t dot = name.rfind('.', end - 1);
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

} // namespace

ShellCompletion::ShellCompletion(const QLAppDomainSetup& table, const ScriptRunner& runner,
                                 std::vector<std::string> extraCommands)
    : m_table(table), m_runner(runner), m_extraCommands(std::move(extraCommands)), m_types(table) {}

Completion ShellCompletion::complete(const std::string& beforeCursor) {
    const Partial partial = partialOf(beforeCursor);
    if (!partial.valid) return {};
    // The candidates live until choose() returns, which matters because it works with pointers
    // into them.
    return choose(partial, candidatesFor(partial));
}

// Splits as the script's lines split, except that the last word may be unfinished: an open quote runs to the
// end of the line.
ShellCompletion::Partial ShellCompletion::partialOf(const std::string& line) {
    Partial partial;
    std::size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        if (line[i] == '#') {
            partial.valid = false;
            return partial;
        }
        const std::size_t start = i;
        Word word;
        // Set for words such as a"b" or "a"b, which could not be replaced under a single pair of
        // quotes; complete() then offers nothing.
        bool mixed = false;
        while (i < line.size() && !isBlank(line[i])) {
            const char c = line[i++];
            if (c != '"' && c != '\'') {
                if (word.quoted) mixed = true;
                word.text += c;
                continue;
            }
            // i has already moved past the quote, so i - 1 is its index; anywhere but at the start
            // of the word, it follows other text.
            if (i - 1 != start) mixed = true;
            word.quoted = true;
            while (i < line.size() && line[i] != c) {
                if (c == '"' && line[i] == '\\' && i + 1 < line.size() &&
                    (line[i + 1] == '"' || line[i + 1] == '\\'))
                    ++i;
                word.text += line[i++];
            }
            if (i < line.size()) ++i; // the closing quote
        }
        // A word that reaches the cursor counts as unfinished even if its quote is closed. For new
        // "System.T the text is System.T and the length 9, since the quote as typed has to be
        // replaced too.
        if (i == line.size()) {
            partial.current = word.text;
            partial.length = i - start;
            partial.quote = word.quoted ? line[start] : 0;
            partial.valid = !mixed;
            return partial;
        }
        partial.words.push_back(std::move(word));
    }
    // The line is empty or ends in a blank, so a new word begins at the cursor, with empty text
    // and length 0.
    return partial;
}

std::vector<ShellCompletion::Candidate> ShellCompletion::candidatesFor(const Partial& partial) {
    std::vector<Word> words = partial.words;
    // Drops NAME = as run() does, so the verb is words[0] either way.
    if (words.size() >= 2 && !words[1].quoted && words[1].text == "=")
        words.erase(words.begin(), words.begin() + 2);
    if (words.empty()) return commands();
    // Comes after the test for an empty line, since a $name cannot stand where a command belongs.
    if (!partial.quote && startsWith(partial.current, "$")) return heldNames();
    const std::string& verb = words[0].text;
    const bool targetted = verb == "call" || verb == "get" || verb == "set";
    if (words.size() == 1 && (verb == "new" || targetted)) return typeNames(partial.current);
    if (words.size() == 2 && targetted) return memberNames(verb, words[1]);
    return {};
}

std::vector<ShellCompletion::Candidate> ShellCompletion::commands() const {
    std::vector<Candidate> out;
    for (const auto& verb : ScriptRunner::verbs())
        out.push_back({verb, verb, true});
    for (const auto& word : m_extraCommands)
        out.push_back({word, word, true});
    return out;
}

std::vector<ShellCompletion::Candidate> ShellCompletion::heldNames() const {
    std::vector<Candidate> out;
    for (const auto& name : m_runner.names())
        out.push_back({"$" + name, "$" + name, true});
    return out;
}

// Namespace by namespace: what follows the typed text up to the next dot is one choice, a namespace that goes
// on or a class. A class outside mscorlib is written with its assembly, as the commands take it.
std::vector<ShellCompletion::Candidate> ShellCompletion::typeNames(const std::string& prefix) {
    // After a comma comes the assembly, which the full names searched here do not contain.
    if (prefix.find(',') != std::string::npos) return {};
    const auto& types = m_types.types();
    // Relies on the index being sorted by full name: the names with this prefix then lie side by
    // side, and the loop can stop at the first that lacks it.
    auto at =
        std::lower_bound(types.begin(), types.end(), prefix,
                         [](const IndexedType& type, const std::string& p) { return type.fullName < p; });
    std::vector<Candidate> out;
    std::set<std::string> namespaces;
    for (; at != types.end() && startsWith(at->fullName, prefix); ++at) {
        const std::size_t dot = at->fullName.find('.', prefix.size());
        if (dot != std::string::npos) {
            const std::string space = at->fullName.substr(0, dot + 1);
            // Many classes share a namespace, but it is offered once. With System.T typed,
            // System.Text.StringBuilder yields "System.Text.", marked as not ending the word.
            if (namespaces.insert(space).second) out.push_back({space, lastPart(space), false});
            continue;
        }
        const std::string written = at->written();
        out.push_back({written,
                       lastPart(at->fullName) + (written == at->fullName ? "" : " (" + at->assembly + ")"),
                       true});
    }
    return out;
}

std::vector<ShellCompletion::Candidate> ShellCompletion::memberNames(const std::string& verb,
                                                                     const Word& target) {
    std::optional<ClassName> cls;
    const bool isStatic = !isHeldName(target);
    if (isStatic) {
        cls.emplace(ClassName::parse(m_table, target.text));
    } else {
        const auto id = m_runner.idOf(target.text.substr(1));
        // A null or unknown name has no class whose members could be listed.
        if (!id || *id == 0) return {};
        cls.emplace(ClassName::ofObject(m_table, *id));
    }
    const bool methods = verb == "call";
    // The object's class is part of the key, so a $name closed and used again for another class
    // does not get the old list.
    const std::string key = std::string(methods ? "methods " : "data ") + (isStatic ? "static " : "") +
                            cls->name() + ", " + target.text;
    auto cached = m_members.find(key);
    if (cached == m_members.end()) {
        // The set folds the overloads of a method into one name and sorts them.
        std::set<std::string> names;
        if (methods) {
            for (const auto& overload : listOverloads(m_table, *cls, false))
                if (overload.isStatic == isStatic) names.insert(overload.name);
        } else {
            for (const auto& member : listMembers(m_table, *cls))
                if (member.isStatic() == isStatic) names.insert(member.name);
        }
        cached = m_members.emplace(key, std::vector<std::string>(names.begin(), names.end())).first;
    }
    std::vector<Candidate> out;
    for (const auto& name : cached->second)
        out.push_back({name, name, true});
    return out;
}

Completion ShellCompletion::choose(const Partial& partial, const std::vector<Candidate>& candidates) {
    std::vector<const Candidate*> matches;
    std::set<std::string> seen;
    for (const auto& candidate : candidates)
        if (startsWith(candidate.value, partial.current) && seen.insert(candidate.value).second)
            matches.push_back(&candidate);
    if (matches.empty()) return {};
    auto written = [&](const std::string& value, bool ends) {
        // A quote already typed is kept; otherwise a double quote is added only where the value
        // needs one.
        const char quote = partial.quote ? partial.quote : needsQuotes(value) ? '"' : 0;
        std::string out = quote ? std::string(1, quote) + value : value;
        // An unfinished value gets neither closing quote nor blank, so typing goes on inside the
        // word.
        if (ends) out += quote ? std::string(1, quote) + " " : " ";
        return out;
    };
    if (matches.size() == 1) return {partial.length, written(matches[0]->value, matches[0]->ends), {}};
    std::vector<std::string> values;
    for (const auto* match : matches)
        values.push_back(match->value);
    const std::string common = commonPrefix(values);
    // Every match starts with the typed text, so a longer common part is real progress: App with
    // Append and AppendLine becomes Append. When nothing can be added, the choices are listed and
    // the line stays as it is.
    if (common.size() > partial.current.size()) return {partial.length, written(common, false), {}};
    std::set<std::string> labels;
    for (const auto* match : matches)
        labels.insert(match->label);
    return {0, {}, std::vector<std::string>(labels.begin(), labels.end())};
}

} // namespace qlnet
