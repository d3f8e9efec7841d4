/*
 * Builds the help texts of the program, from the list of commands down to a single usage line.
 * addExamples runs once over the registered commands and stores each one's example, exit codes
 * and, for run and shell, the script language as its footer; commandHelp later prints that footer
 * through the parser's own help. The other functions put their text together on each call. One
 * shared formatter serves both the stored help and the separate usage lines, which keeps their
 * wording the same.
 */
#include "CommandHelp.h"

#include "ExitCodes.h"

#include <map>
#include <sstream>

namespace qlnet {
namespace {

// Each command's example, as a person types it, with what it prints where that does not vary from machine to
// machine.
const std::map<std::string, std::string>& examples() {
    // The keys have to equal the registered command names: addExamples looks them up by name, and
    // a command without an entry just gets no example.
    static const std::map<std::string, std::string> kExamples = {
        {"version", "  $ qlnet version\n  4.0.30319.42000"},
        {"gac", "  $ qlnet gac --json"},
        {"loaded", "  $ qlnet loaded"},
        {"refs", "  $ qlnet refs System.Xml"},
        {"classes", "  $ qlnet classes System.Xml --flags 8      # the classes with a default constructor"},
        {"class", "  $ qlnet class System.Xml System.Xml.XmlDocument"},
        {"members", "  $ qlnet members mscorlib System.Version"},
        {"icon", "  $ qlnet icon System.Windows.Forms System.Windows.Forms.Button --png button.png"},
        {"convert", "  $ qlnet convert int32 42\n"
                    "  host int32 (code 3): 2a 00 00 00\n"
                    "  .NET System.Int32: 42\n"
                    "  back to host: 2a 00 00 00 (42)"},
        {"new", "  $ qlnet new System.Version 1.2.3\n  System.Version: 1.2.3"},
        {"call", "  $ qlnet call System.Math Max 3 7\n  System.Int32: 7"},
        {"get", "  $ qlnet get System.Int32 MaxValue\n  System.Int32: 2147483647"},
        {"set", "  $ qlnet set System.Environment ExitCode 0"},
        {"run", "  $ printf 'sb = new System.Text.StringBuilder\\ncall $sb Append hello\\n' | qlnet run -\n"
                "  sb = System.Text.StringBuilder: \n"
                "  System.Text.StringBuilder: hello"},
        {"watch",
         "  $ qlnet watch \"System.Timers.Timer, System\" Elapsed --set Interval=100 --set Enabled=true "
         "--count 3"},
        {"shell", "  $ qlnet shell\n"
                  "  qlnet> sb = new System.Text.StringBuilder\n"
                  "  sb = System.Text.StringBuilder: \n"
                  "  qlnet> call $sb Append hello\n"
                  "  System.Text.StringBuilder: hello\n"
                  "  qlnet> exit"},
        {"find", "  $ qlnet find XmlDocument\n  System.Xml.XmlDocument, System.Xml"},
        {"help", "  $ qlnet help call"},
    };
    return kExamples;
}

// One formatter for the program and every command, so that the usage lines read alike.
const std::shared_ptr<CLI::Formatter>& formatter() {
    // Made on first use and then shared. The label replaces the parser's "Usage" with the
    // lower-case "usage" that the hand-written overview has.
    static const auto kFormatter = [] {
        auto made = std::make_shared<CLI::Formatter>();
        made->label("Usage", "usage");
        return made;
    }();
    return kFormatter;
}

// Pads the name to `width`, or adds one blank when the name is already that long, so that it never
// runs into the description.
std::string indented(const std::string& name, std::size_t width) {
    return "  " + name + std::string(name.size() < width ? width - name.size() : 1, ' ');
}

} // namespace

// Has to run after the commands are registered, since it walks those present at the time; one
// added later would have neither footer nor formatter.
void addExamples(CLI::App& app) {
    app.formatter(formatter());
    // The empty filter asks for the registered subcommands; without an argument the call would
    // give only those found on a parsed command line.
    for (CLI::App* command : app.get_subcommands({})) {
        command->formatter(formatter());
        std::string footer;
        // The language text ends with a line break of its own, so the one added here leaves a
        // blank line before the example.
        if (command->get_name() == "run" || command->get_name() == "shell") footer = scriptLanguage() + "\n";
        auto example = examples().find(command->get_name());
        if (example != examples().end()) footer += "Example:\n" + example->second + "\n";
        footer += "\nExit codes: " + std::to_string(kExitSuccess) + " success, " +
                  std::to_string(kExitFailure) + " a failure, " + std::to_string(kExitUsage) +
                  " a usage error";
        // Only watch can run out of time, so the other commands do not mention that code.
        if (command->get_name() == "watch")
            footer += ", " + std::to_string(kExitTimedOut) + " the time ran out first";
        footer += " (qlnet --help lists them all).";
        command->footer(footer);
    }
}

std::string overview(const CLI::App& app) {
    std::ostringstream out;
    out << app.get_description() << "\n\n"
        << "usage: qlnet COMMAND [ARGUMENT...] [OPTION...]\n"
        << "       qlnet help [COMMAND]    this list, or a command's usage with an example\n"
        << "       qlnet --version         the versions of qlnet, the library and the .NET runtime\n\n"
        << "Commands:\n";
    // The width is the longest name plus 2, which leaves at least two blanks before a description.
    // If the longest name has 7 letters, the width is 9 and "gac" is followed by 6 blanks.
    std::size_t width = 0;
    for (const CLI::App* command : app.get_subcommands({}))
        width = std::max(width, command->get_name().size() + 2);
    for (const CLI::App* command : app.get_subcommands({}))
        out << indented(command->get_name(), width) << command->get_description() << "\n";
    out << "\nResults go to standard output, messages and errors to standard error.\n\n" << exitCodes();
    return out.str();
}

std::string commandHelp(const CLI::App& command) {
    // The parser puts this word in front of the command's own name, so the usage reads "qlnet
    // call" and not just "call".
    return command.help("qlnet");
}

std::string usageLine(const CLI::App& command) {
    // The formatter is called directly to get the usage without the arguments, options and footer
    // that the full help carries.
    std::string usage = formatter()->make_usage(&command, "qlnet " + command.get_name());
    // The formatter's closing line breaks go, because usageError adds its own after the line.
    while (!usage.empty() && usage.back() == '\n')
        usage.pop_back();
    return usage;
}

std::string exitCodes() {
    std::ostringstream out;
    // The numbers come from the constants, so the text follows a change to them. The last two
    // codes are the base plus the signal's number, 2 for SIGINT and 15 for SIGTERM.
    out << "Exit codes:\n"
        << "  " << kExitSuccess << "    success\n"
        << "  " << kExitFailure
        << "    an entry point or the .NET code failed, or what was named does not exist\n"
        << "  " << kExitUsage
        << "    a usage error: an unknown command or option, a missing or extra argument, a bad value,\n"
        << "       a script line that is not well formed\n"
        << "  " << kExitTimedOut << "    watch: the time ran out before the events it waited for came\n"
        << "  " << kExitSignalBase + 2 << "  interrupted (SIGINT, Ctrl-C); " << kExitSignalBase + 15
        << " terminated (SIGTERM)\n"
        << "A reader that goes away early (qlnet ... | head) ends the command quietly with 0.\n";
    return out.str();
}

std::string scriptLanguage() {
    // A raw string: line breaks, quotes and backslashes are printed as they stand here, so the
    // layout of these lines is the layout on the screen.
    return R"(The script language (run reads it from a file, or - for standard input; shell at a prompt):
  new TYPE [ARG...] [--types T1,T2,...]            create an object
  call TARGET METHOD [ARG...] [--types T1,...]     call a method
  get TARGET MEMBER                                read a property or field
  set TARGET MEMBER VALUE                          write a property or field
  NAME = new ... | call ... | get ...              keep the result under NAME
  close $NAME                                      release what NAME holds
TYPE, and TARGET for static members, name a class as .NET writes it: System.Text.StringBuilder (in
mscorlib) or "System.Xml.XmlDocument, System.Xml". $NAME is a kept result, as a TARGET or an argument; into
an out or ref parameter, NAME then holds what the method wrote. null passes no object. A NAME is letters,
digits and _, not starting with a digit; a name already held must be closed before it is used again.
Words are separated by blanks; "..." (with \" and \\) and '...' quote, and a quoted word is always text
("null", "$x"); a # that begins a word starts a comment. Every result prints as TYPE: TEXT, a kept one with
its name first. run stops at the first line that fails, printing "line N:" and its error (exit 1, or 2 for
a line that is not well formed); names still held are released at the end.
)";
}

} // namespace qlnet
