#pragma once
// How a failed command tells the user why, on standard error: for people, the cause in words on the first
// line (the .NET exception at the root of a chain, or what was not found and where it is), then the chain
// and what the library answered, then with --verbose the stacks; with --json one document,
//   {"error": {"code", "message", "exception": {"type", "message", "inner": ...}, "text"}}
// with the entry's raw text kept.
#include <CLI/CLI.hpp>
#include <exception>
#include <string>

namespace qlnet {

// Adds --verbose, which adds the stacks of a .NET failure, to the program's own options.
void addFailureOptions(CLI::App& app);

// Prints the failure and returns the exit code: 2 for a usage error, else 1. `where` leads the first line
// ("line 3: "); `command` is the qlnet command a corrected call is shown for ("new"), or empty.
int reportFailure(const std::exception& failure, bool asJson, const std::string& where = {},
                  const std::string& command = {});
// For the command the user chose: its --json decides.
int reportFailure(const CLI::App& app, const std::exception& failure);

} // namespace qlnet
