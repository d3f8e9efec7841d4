/*
 * Runs the qlnet program as a child process and gathers its output and exit code for the tests.
 * Input, output and errors go through scratch files, so a child that prints a lot can't block on a
 * full pipe while the parent waits for it. One variant replaces standard output with a pipe that
 * has no reader. The files are read only after the child has ended and are removed when the run
 * returns.
 */
#include "QlnetProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qltest {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A scratch file removed when the run is over.
struct ScratchFile {
    explicit ScratchFile(const char* stem) {
        std::string pattern = std::string("/tmp/qlnet-test-") + stem + "-XXXXXX";
        // mkstemp creates the file and writes the chosen name over the XXXXXX, so the pattern
        // holds the real path only after this call.
        int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw std::runtime_error("no scratch file");
        ::close(fd);
        path = pattern;
    }
    ~ScratchFile() { std::remove(path.c_str()); }
    std::string path;
};

} // namespace

namespace {

QlnetRun run(const std::vector<std::string>& arguments, const std::string& input, bool closedPipe) {
    ScratchFile in("in"), out("out"), err("err");
    // The stream is a temporary that closes at the end of the statement, so the input is on disk
    // before the child opens it.
    std::ofstream(in.path) << input;
    std::vector<char*> argv{const_cast<char*>(QL_QLNET)};
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipeEnds[2] = {-1, -1};
    if (closedPipe) {
        // The read end is closed before the fork, so the child inherits no copy of it and the pipe
        // truly has no reader.
        if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
        ::close(pipeEnds[0]); // the reader is gone before the first write
    }
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int fds[3] = {::open(in.path.c_str(), O_RDONLY),
                            closedPipe ? pipeEnds[1] : ::open(out.path.c_str(), O_WRONLY | O_TRUNC),
                            ::open(err.path.c_str(), O_WRONLY | O_TRUNC)};
        // Puts the three descriptors in the places of standard input, output and error. A failure
        // here ends the child with 127, the same code as a failed exec.
        for (int i = 0; i < 3; ++i)
            if (fds[i] < 0 || ::dup2(fds[i], i) < 0) ::_exit(127);
        ::execv(QL_QLNET, argv.data());
        ::_exit(127);
    }
    if (closedPipe) ::close(pipeEnds[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal has no exit code and is reported as -1.
    QlnetRun run{slurp(out.path), slurp(err.path), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
    return run;
}

} // namespace

QlnetRun runQlnet(const std::vector<std::string>& arguments, const std::string& input) {
    return run(arguments, input, false);
}

QlnetRun runQlnetIntoClosedPipe(const std::vector<std::string>& arguments, const std::string& input) {
    return run(arguments, input, true);
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void expectPrinted(const std::vector<std::string>& arguments, const std::string& printed) {
    std::string line;
    for (const auto& a : arguments)
        line += a + " ";
    // Names the command line in any failure reported below, since many calls share these two
    // checks.
    SCOPED_TRACE(line);
    auto run = runQlnet(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, printed);
}

} // namespace qltest
