/*
 * Takes the process arguments to an exit code. The constructor registers the commands, whose
 * parsing stores an action in m_chosen; dispatch then checks the command word, answers help
 * itself, lets the parser read the rest and hands the stored action to perform. Wrong usage ends
 * in usageError, and a standard exception from an action ends in a failure report. run wraps all
 * this and has the last word on the code, since a reader that has gone turns it into success.
 */
#include "CommandLine.h"

#include "CommandHelp.h"
#include "ExitCodes.h"
#include "FailureReport.h"
#include "NearestNames.h"
#include "QlnetHost.h"
#include "StandardOutput.h"

#include <algorithm>
#include <iostream>
#include <regex>

namespace qlnet {
namespace {

// A lone "-" is not an option, since run takes it as standard input. "--" does pass this test, so
// unknownCommand looks for it first.
bool isOption(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

CLI::App* commandNamed(CLI::App& app, const std::string& name) {
    for (CLI::App* command : app.get_subcommands({}))
        if (command->get_name() == name) return command;
    return nullptr;
}

std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({}))
        names.push_back(command->get_name());
    return names;
}

std::vector<std::string> optionNames(const CLI::App& app) {
    std::vector<std::string> names;
    // Only long names are collected, so a short option is never suggested. The parser keeps them
    // without dashes, which are put back to match the word as typed.
    for (const CLI::Option* option : app.get_options())
        for (const auto& name : option->get_lnames())
            names.push_back("--" + name);
    return names;
}

std::string withSuggestion(std::string message, const std::string& asked,
                           const std::vector<std::string>& known) {
    const std::string suggestion = didYouMean(nearestNames(asked, known));
    return suggestion.empty() ? message : message + "; " + suggestion;
}

// The parser's texts, where they are not plain: a number check prints the largest double in full.
std::string plainParseMessage(const CLI::ParseError& failure) {
    // The upper bound must have at least 30 digits or dots, so a range with ordinary limits keeps
    // its text. "Value -5 not in range 0 to 1797..." becomes "'-5' is not a positive number", and
    // anything before "Value", such as the option's name, stays.
    static const std::regex range("Value (.*) not in range 0(\\.0+)? to [0-9.]{30,}");
    return std::regex_replace(failure.what(), range, "'$1' is not a positive number");
}

} // namespace

CommandLine::CommandLine() : m_app("qlnet: browse and use .NET through libquorlan110", "qlnet") {
    m_app.add_flag("--version", m_version, "print the versions of qlnet, the library and the .NET runtime");
    addVersionCommands(m_app, m_chosen);
    addBrowseCommands(m_app, m_chosen);
    addConvertCommands(m_app, m_chosen);
    addObjectCommands(m_app, m_chosen);
    addRunCommand(m_app, m_chosen);
    addShellCommand(m_app, m_chosen);
    addWatchCommand(m_app, m_chosen);
    addFindCommand(m_app, m_chosen);
    // Registered so that help appears in the list and has a usage line, although dispatch answers
    // it before the parser runs.
    auto* help = m_app.add_subcommand("help", "list the commands, or show a command's usage with an example");
    help->add_option("COMMAND", m_helpTopic, "the command to describe");
    addFailureOptions(m_app);
    // Comes last because it gives footers only to commands that already exist, help included.
    addExamples(m_app);
}

int CommandLine::run(int argc, char** argv) {
    ignoreBrokenPipes();
    const int code = dispatch(argc, argv);
    // Output still in the buffer has not met the closed reader yet, so it is flushed before the
    // question below is asked.
    std::cout.flush();
    return standardOutputClosed() ? kExitSuccess : code;
}

int CommandLine::dispatch(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    // Runs ahead of the parser so that a misspelt command gets a suggestion. Zero means carry on,
    // which works because the usage error code is not zero.
    if (int code = unknownCommand(words)) return code;
    // help takes a command's name, which the parser would take for that command itself.
    auto first = std::find_if(words.begin(), words.end(), [](const std::string& w) { return !isOption(w); });
    if (first != words.end() && *first == "help") return helpTopic({first + 1, words.end()});
    try {
        m_app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return helpFor(selected());
    } catch (const CLI::CallForAllHelp&) {
        return helpFor(nullptr);
    } catch (const CLI::ParseError& failure) {
        return parseFailure(failure);
    }
    // --version wins over a command on the same line, whose action is then not run.
    if (m_version) return perform(nullptr, printVersions);
    CLI::App* command = selected();
    if (!command) return helpFor(nullptr);
    return perform(command, m_chosen);
}

int CommandLine::helpTopic(const std::vector<std::string>& words) {
    CLI::App* help = commandNamed(m_app, "help");
    if (words.empty()) return helpFor(nullptr);
    // Tested before the general option check, which would otherwise report --help as unknown.
    if (words[0] == "--help" || words[0] == "-h") return helpFor(help);
    if (isOption(words[0]))
        return usageError(help, withSuggestion("unknown option " + words[0], words[0], optionNames(*help)));
    if (words.size() > 1) return usageError(help, "too many arguments: help takes one command");
    CLI::App* topic = commandNamed(m_app, words[0]);
    if (!topic)
        return usageError(
            help, withSuggestion("there is no command '" + words[0] + "'", words[0], commandNames(m_app)));
    return helpFor(topic);
}

CLI::App* CommandLine::selected() {
    // Without a filter the parser lists the subcommands it met on the line, so this is empty
    // before parsing.
    auto chosen = m_app.get_subcommands();
    return chosen.empty() ? nullptr : chosen.front();
}

// The first word that is not an option names the command (qlnet's own options take no values).
int CommandLine::unknownCommand(const std::vector<std::string>& words) {
    for (const auto& word : words) {
        // What follows "--" is left to the parser.
        if (word == "--") return 0;
        if (isOption(word)) continue;
        if (commandNamed(m_app, word)) return 0;
        return usageError(nullptr,
                          withSuggestion("'" + word + "' is not a qlnet command", word, commandNames(m_app)));
    }
    return 0;
}

int CommandLine::parseFailure(const CLI::ParseError& failure) {
    CLI::App* command = selected();
    if (dynamic_cast<const CLI::ExtrasError*>(&failure)) {
        const auto extras = command ? command->remaining() : m_app.remaining();
        // The first leftover word decides between an unknown option and too many arguments.
        if (!extras.empty() && isOption(extras.front())) {
            // The value is cut off before names are compared: "--flgas=8" is looked up and
            // reported as "--flgas".
            const std::string asked = extras.front().substr(0, extras.front().find('='));
            return usageError(command, withSuggestion("unknown option " + asked, asked,
                                                      optionNames(command ? *command : m_app)));
        }
        std::string words;
        for (const auto& extra : extras)
            words += (words.empty() ? "'" : ", '") + extra + "'";
        return usageError(command, "too many arguments: " + (words.empty() ? failure.what() : words));
    }
    return usageError(command, plainParseMessage(failure));
}

int CommandLine::helpFor(const CLI::App* command) {
    std::cout << (command ? commandHelp(*command) : overview(m_app));
    return kExitSuccess;
}

int CommandLine::perform(const CLI::App* command, const Action& action) {
    try {
        // An empty action would throw when called, so a command that stored none counts as a
        // success.
        return action ? action() : kExitSuccess;
    } catch (const std::exception& failure) {
        // In words, with the subject and where it is; 2 for a UsageError.
        return command ? reportFailure(m_app, failure) : reportFailure(failure, false);
    }
}

int CommandLine::usageError(const CLI::App* command, const std::string& message) {
    // Results printed so far go out first, so that they stand before the message when both streams
    // share a terminal.
    std::cout.flush();
    if (command) {
        std::cerr << "qlnet " << command->get_name() << ": " << message << "\n"
                  << usageLine(*command) << "\n"
                  << "Run 'qlnet help " << command->get_name() << "' for its arguments and an example.\n";
    } else {
        std::cerr << "qlnet: " << message << "\n"
                  << "Run 'qlnet help' for the list of commands.\n";
    }
    return kExitUsage;
}

} // namespace qlnet
