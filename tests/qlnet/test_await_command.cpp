// qlnet call --await and await $NAME in run: the task's result printed as any result is, its exception as
// any failure is, the wait bounded by --timeout.
#include "LibraryFixture.h"
#include "QlnetProcess.h"

#include <gtest/gtest.h>

namespace {

using qltest::runQlnet;

// Builds the type name followed by a comma and the assembly, given here as the path of the fixture
// file instead of an assembly name.
std::string tasks() {
    return "TaskFixture.Tasks, " + qltest::fixturePath("TaskFixture.dll");
}

// One run of qlnet and what it must answer. The input matters for the script cases, which pass "-"
// to run and feed the script on standard input.
struct AwaitCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string out;
    // Compared as a prefix, so an empty value accepts any text; the successful cases therefore
    // don't check standard error.
    std::string errStart; // what standard error begins with
};

TEST(QlnetAwait, PrintsTheResultOrTheFailureOfTheTask) {
    const std::vector<AwaitCase> cases = {
        {"a Task prints nothing",
         {"call", "System.Threading.Tasks.Task", "Delay", "50", "--await"},
         "",
         0,
         "",
         ""},
        {"Task<int>", {"call", tasks(), "NumberLater", "7", "20", "--await"}, "", 0, "System.Int32: 7\n", ""},
        {"Task<string> as JSON",
         {"call", tasks(), "Text", "done", "--await", "--json"},
         "",
         0,
         "{\"handle\":",
         ""},
        {"a null result", {"call", tasks(), "NullText", "--await"}, "", 0, "System.String: null\n", ""},
        {"faulted",
         {"call", tasks(), "Faulted", "boom", "--await"},
         "",
         1,
         "",
         "qlnet: System.InvalidOperationException: boom\n"},
        {"the timeout",
         {"call", "System.Threading.Tasks.Task", "Delay", "5000", "--await", "--timeout", "0.2"},
         "",
         1,
         "",
         "qlnet: The task did not end within 200 ms.\n"},
        {"not a task",
         {"call", "System.Math", "Max", "1", "2", "--await"},
         "",
         1,
         "",
         "qlnet: System.ArgumentException: Object of type 'System.Int32' cannot be converted to type "
         "'System.Threading.Tasks.Task'.\n"},
        {"a timeout that is no number",
         {"call", "System.Threading.Tasks.Task", "Delay", "1", "--await", "--timeout", "soon"},
         "",
         2,
         "",
         "qlnet: --timeout takes a number of seconds, not 'soon'"},
        {"await in a script",
         {"run", "-"},
         "reader = new System.IO.StringReader \"first line\"\n"
         "pending = call $reader ReadLineAsync\n"
         "line = await $pending --timeout 10\n"
         "call $line ToUpper\n",
         0,
         "reader = System.IO.StringReader: System.IO.StringReader\n"
         "pending = System.Threading.Tasks.Task`1[[System.String, mscorlib, Version=4.0.0.0, "
         "Culture=neutral, "
         "PublicKeyToken=b77a5c561934e089]]: System.Threading.Tasks.Task`1[System.String]\n"
         "line = System.String: first line\n"
         "System.String: FIRST LINE\n",
         ""},
        {"a canceled task in a script",
         {"run", "-"},
         "token = new System.Threading.CancellationToken true\n"
         "canceled = call System.Threading.Tasks.Task Delay 1000 $token\n"
         "await $canceled\n",
         1,
         "token = System.Threading.CancellationToken: System.Threading.CancellationToken\n"
         "canceled = System.Threading.Tasks.Task: System.Threading.Tasks.Task\n",
         "qlnet: line 3: System.Threading.Tasks.TaskCanceledException: A task was canceled.\n"},
        {"await without a name",
         {"run", "-"},
         "await 5\n",
         2,
         "",
         "qlnet: line 1: usage: await $NAME [--timeout S]"},
    };
    for (const AwaitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = runQlnet(c.arguments, c.input);
        EXPECT_EQ(run.status, c.status) << run.err;
        // An expected text starting with a brace stands for JSON and is compared only as a prefix,
        // because the handle number after it is not fixed. Other output must match to the last
        // character, line ends included.
        if (c.out.rfind("{", 0) == 0)
            EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
        else
            EXPECT_EQ(run.out, c.out);
        // The search from position 0 finds a match only at the very start, so warnings ahead of
        // the expected message would fail the case.
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
    }
}

TEST(QlnetAwait, TimeoutNeedsAwait) {
    // The same call to Max needs no waiting and has valid arguments, so the lone --timeout is what
    // must be refused. The message is searched for anywhere in the error text, and the exit code
    // only has to differ from 0.
    const auto run = runQlnet({"call", "System.Math", "Max", "1", "2", "--timeout", "1"});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("--timeout requires --await"), std::string::npos) << run.err;
}

} // namespace
