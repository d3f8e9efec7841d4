#pragma once
// Each group of commands registers its subcommands here; main runs the one the user chose.
#include <CLI/CLI.hpp>
#include <functional>

namespace qlnet {

// A subcommand's action: returns the process exit code.
using Action = std::function<int()>;

// Adds the subcommands of one group to `app`; each records its action in `chosen` when parsed.
void addVersionCommands(CLI::App& app, Action& chosen);
void addBrowseCommands(CLI::App& app, Action& chosen);
void addConvertCommands(CLI::App& app, Action& chosen);
void addObjectCommands(CLI::App& app, Action& chosen);
void addRunCommand(CLI::App& app, Action& chosen);
void addWatchCommand(CLI::App& app, Action& chosen);
void addFindCommand(CLI::App& app, Action& chosen);
void addShellCommand(CLI::App& app, Action& chosen);

// qlnet --version: the versions of qlnet, of the library it loaded and of the .NET runtime; the exit code.
int printVersions();

} // namespace qlnet
