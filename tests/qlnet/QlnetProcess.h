#pragma once
// Runs the qlnet program once and collects what it printed.
#include <string>
#include <vector>

namespace qltest {

struct QlnetRun {
    std::string out; // standard output
    std::string err; // standard error
    int status = -1; // exit code; -1 when it did not exit normally
};

// `arguments` are passed as words (no shell); `input`, when given, is its standard input.
QlnetRun runQlnet(const std::vector<std::string>& arguments, const std::string& input = {});

// As runQlnet, with standard output a pipe whose reader has already gone (`qlnet ... | head` once head has
// finished); `out` stays empty.
QlnetRun runQlnetIntoClosedPipe(const std::vector<std::string>& arguments, const std::string& input = {});

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text);

// Runs qlnet with `arguments` (traced by them) and expects it to succeed printing exactly `printed`.
void expectPrinted(const std::vector<std::string>& arguments, const std::string& printed);

} // namespace qltest
