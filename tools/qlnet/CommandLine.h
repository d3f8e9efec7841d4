#pragma once
// The whole command line: every command registered, the one asked for run, and every way out turned into one
// of the exit codes (ExitCodes.h): help and versions, usage errors with the nearest names, failures, and a
// standard output whose reader has gone.
#include "Commands.h"

#include <string>
#include <vector>

namespace qlnet {

class CommandLine {
  public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Parses and runs; returns the exit code.
    int run(int argc, char** argv);

  private:
    int dispatch(int argc, char** argv);
    // The command the line named, if any.
    CLI::App* selected();
    int unknownCommand(const std::vector<std::string>& words);
    int parseFailure(const CLI::ParseError& failure);
    int helpFor(const CLI::App* command);
    // qlnet help [COMMAND]: `words` are what follows help.
    int helpTopic(const std::vector<std::string>& words);
    // Runs what `command` (none: the program itself) asked for, turning its exceptions into exit codes.
    int perform(const CLI::App* command, const Action& action);
    // Prints "qlnet COMMAND: message", the command's usage line and where to read more.
    int usageError(const CLI::App* command, const std::string& message);

    CLI::App m_app;
    Action m_chosen;
    bool m_version = false;
    std::string m_helpTopic; // only parsed for the usage line: helpTopic reads the words itself
};

} // namespace qlnet
