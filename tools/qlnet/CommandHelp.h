#pragma once
// What `qlnet help` prints: the list of commands, a command's usage with an example, the exit codes and the
// script language that run and shell read.
#include <CLI/CLI.hpp>
#include <string>

namespace qlnet {

// Gives each command qlnet knows an example (and `run` the script language) as its help's footer, and the
// whole program the help formatter these texts are written for.
void addExamples(CLI::App& app);

// `qlnet`, `qlnet help`, `qlnet --help`: the commands, a line each, then how to get more and the exit codes.
std::string overview(const CLI::App& app);

// `qlnet help COMMAND`, `qlnet COMMAND --help`: its usage, arguments and options, and an example.
std::string commandHelp(const CLI::App& command);

// "usage: qlnet call [OPTIONS] TARGET METHOD [ARG...]"
std::string usageLine(const CLI::App& command);

// The exit codes, one a line.
std::string exitCodes();

// The language of `run` scripts and `shell` lines.
std::string scriptLanguage();

} // namespace qlnet
