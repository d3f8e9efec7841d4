#pragma once
// qlnet's exit codes. Each has one meaning in every command; `qlnet --help` and the README list them. A
// UsageError (QlnetHost.h) thrown by a command exits with kExitUsage.

namespace qlnet {

constexpr int kExitSuccess = 0;
// An entry point or the .NET code failed, or what was asked for does not exist.
constexpr int kExitFailure = 1;
// The command line, or a line of a script, is not well formed: an unknown command or option, a missing or
// extra argument, a value that does not parse.
constexpr int kExitUsage = 2;
// `watch` ran out of time before the events it waited for came.
constexpr int kExitTimedOut = 3;
// A signal ended the command: 128 + its number (130 for SIGINT, 143 for SIGTERM), as a shell reports it.
constexpr int kExitSignalBase = 128;

} // namespace qlnet
