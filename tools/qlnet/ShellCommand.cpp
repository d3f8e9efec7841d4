// qlnet shell: the script language of qlnet run at a prompt, with line editing, a history kept between runs
// and completion on Tab. A line that fails prints its error and the shell goes on; exit or Ctrl-D ends it and
// releases every object still held. Read from something other than a terminal, it runs the lines without a
// prompt, going on past failures just the same.
#include "CommandHelp.h"
#include "Commands.h"
#include "FailureReport.h"
#include "LineEditor.h"
#include "QlnetHost.h"
#include "ScriptRunner.h"
#include "ShellCompletion.h"
#include "StandardOutput.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <langinfo.h>
#include <memory>
#include <unistd.h>

namespace qlnet {
namespace {

const std::vector<std::string> kShellWords = {"exit", "help"};

// $XDG_STATE_HOME/qlnet/history, else ~/.local/state/qlnet/history; empty (no history) when neither can be
// made.
std::string historyFile() {
    namespace fs = std::filesystem;
    fs::path directory;
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (state && state[0] == '/') // a relative path is to be ignored
        directory = state;
    else if (home && home[0])
        directory = fs::path(home) / ".local" / "state";
    else
        return {};
    directory /= "qlnet";
    std::error_code failure;
    if (fs::create_directories(directory, failure))
        fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, failure);
    if (failure) {
        std::cerr << "qlnet: the history is not kept: " << directory.string() << ": " << failure.message()
                  << "\n";
        return {};
    }
    return (directory / "history").string();
}

// libedit reads and writes characters in the locale's encoding, and the script's text is UTF-8.
void useUtf8Characters() {
    if (std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0) return;
    std::setlocale(LC_CTYPE, "C.UTF-8");
}

enum class ShellWord { None, Exit, Help };

ShellWord shellWordOf(const std::string& line) {
    std::vector<Word> words;
    try {
        words = splitLine(line);
    } catch (const std::exception&) {
        return ShellWord::None; // the runner reports the quote
    }
    if (words.size() != 1 || words[0].quoted) return ShellWord::None;
    if (words[0].text == "exit") return ShellWord::Exit;
    if (words[0].text == "help") return ShellWord::Help;
    return ShellWord::None;
}

void printShellHelp() {
    std::cout
        << scriptLanguage() << "\n"
        << "In the shell: a line that fails prints its error and the shell goes on; exit or Ctrl-D ends it,\n"
        << "releasing what it holds. Tab completes commands, $names, type names (namespace by namespace)\n"
        << "and the members of a target's class; Up and Down and Ctrl-R recall earlier lines.\n";
}

// Runs one line; false when the shell is to end.
bool runShellLine(ScriptRunner& runner, const std::string& line, int number, bool interactive, bool asJson) {
    switch (shellWordOf(line)) {
    case ShellWord::Exit:
        return false;
    case ShellWord::Help:
        printShellHelp();
        return true;
    case ShellWord::None:
        break;
    }
    try {
        runner.runLine(line);
    } catch (const std::exception& failure) {
        reportFailure(failure, asJson, interactive ? "" : "line " + std::to_string(number) + ": ");
    }
    std::cout.flush();
    return !standardOutputClosed();
}

int runShell(bool asJson) {
    QlnetHost host;
    ScriptRunner runner(host.table(), asJson);
    if (!::isatty(STDIN_FILENO)) {
        std::string line;
        for (int number = 1; std::getline(std::cin, line); ++number)
            if (!runShellLine(runner, line, number, false, asJson)) break;
        return 0;
    }
    useUtf8Characters();
    ShellCompletion completion(host.table(), runner, kShellWords);
    LineEditor editor("qlnet", historyFile(),
                      [&completion](const std::string& before) { return completion.complete(before); });
    for (int number = 1;; ++number) {
        const auto line = editor.read();
        if (!line) break;
        if (const auto broken = editor.brokenByte()) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", *broken);
            std::cerr << "qlnet: the line is not UTF-8 text (byte " << hex << "); nothing was run\n";
            continue;
        }
        if (line->find_first_not_of(" \t\r") == std::string::npos) continue;
        editor.remember(*line);
        if (!runShellLine(runner, *line, number, true, asJson)) break;
    }
    return 0;
}

} // namespace

void addShellCommand(CLI::App& app, Action& chosen) {
    auto json = std::make_shared<bool>(false);
    auto* shell =
        app.add_subcommand("shell", "read the run script language at a prompt, with editing, history "
                                    "and completion");
    shell->add_flag("--json", *json, "print each result as one line of JSON");
    shell->callback([&chosen, json] { chosen = [json] { return runShell(*json); }; });
}

} // namespace qlnet
