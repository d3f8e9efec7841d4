#pragma once
// Results go to standard output, which may be a pipe whose reader has gone (`qlnet ... | head`): qlnet then
// stops quietly and exits 0, as a filter does.
namespace qlnet {

// Writes to a closed pipe fail with EPIPE instead of killing the process, so that a command can stop cleanly.
void ignoreBrokenPipes();

// True once standard output is a pipe with no reader left, or a write to it has failed.
bool standardOutputClosed();

} // namespace qlnet
