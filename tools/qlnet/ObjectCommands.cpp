// qlnet new, call, get and set: one object command from the command line, on a class named by text. Objects
// kept by name exist only inside qlnet run.
#include "ClassName.h"
#include "Commands.h"
#include "ObjectSession.h"
#include "OverloadChoice.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"

#include <iostream>
#include <memory>

namespace qlnet {
namespace {

// One instance serves all four subcommands, so a field that a verb has no option for keeps its
// default: target stays empty for new, and type stays empty for the others.
struct Options {
    std::string type, target, member, value;
    std::vector<std::string> arguments;
    std::vector<std::string> rest; // get and set: the word a class written ASM TYPE pushes out
    std::optional<std::string> types;
    bool json = false;
};

// A class written ASM TYPE takes two words: the rest of the command moves up by one.
Options joinedClass(const QLAppDomainSetup& table, Options o, ObjectCommand::Verb verb) {
    using Verb = ObjectCommand::Verb;
    std::string& first = verb == Verb::New ? o.type : o.target;
    // Lines up every word after the first in the order typed, undoing the split into named
    // options. For "set ASM TYPE MEMBER VALUE" the parser put TYPE in member, MEMBER in value and
    // VALUE in rest, so after becomes {TYPE, MEMBER, VALUE}.
    std::vector<std::string> after;
    if (verb != Verb::New) after.push_back(o.member);
    if (verb == Verb::Set) after.push_back(o.value);
    after.insert(after.end(), o.arguments.begin(), o.arguments.end());
    after.insert(after.end(), o.rest.begin(), o.rest.end());
    // The number of words the verb needs after its class, not counting arguments: none for new,
    // the method or member name for call and get, name and value for set.
    const std::size_t named = verb == Verb::New ? 0 : verb == Verb::Set ? 2 : 1;
    const char* form = verb == Verb::Get ? "get TARGET MEMBER" : "set TARGET MEMBER VALUE";
    const auto joined = after.empty() ? std::nullopt : assemblyAndType(table, first, after[0]);
    if (!joined) {
        // The first word stands alone as the class, so a word left in rest has no place. "get
        // System.Environment MachineName extra" ends here with 'extra' in the message.
        if (!o.rest.empty())
            throw UsageError(std::string(form) + " (or ASM TYPE in TARGET's place): '" + o.rest[0] +
                             "' is one word too many");
        return o;
    }
    first = *joined;
    // TYPE is now part of first, and what remains has the same layout as a command with a one-word
    // class.
    after.erase(after.begin());
    // Get and set need exactly the named words, while call may have more, which become its
    // arguments. For new the count is 0 and this cannot fail. The indexing below relies on this
    // check.
    if (after.size() < named || ((verb == Verb::Get || verb == Verb::Set) && after.size() > named))
        throw UsageError(std::string(verb == Verb::Call ? "call TARGET METHOD" : form) + ", with \"" + first +
                         "\" as TARGET, takes " + std::to_string(named) + " word" + (named == 1 ? "" : "s") +
                         " after it");
    if (verb != Verb::New) o.member = after[0];
    if (verb == Verb::Set) o.value = after[1];
    o.arguments.assign(after.begin() + static_cast<std::ptrdiff_t>(named), after.end());
    o.rest.clear();
    return o;
}

int perform(const Options& written, ObjectCommand::Verb verb) {
    // The host is declared first so that it is destroyed last: the session and the outcome still
    // hold object handles, which are closed through the host's table.
    QlnetHost host;
    const Options o = joinedClass(host.table(), written, verb);
    ObjectCommand command;
    command.verb = verb;
    // Both the class name and the target are filled in whatever the verb. ObjectSession::perform
    // reads the class name for new and the target for the other verbs, so the empty one is not
    // used.
    command.qualifiedName = o.type;
    refuseScriptName(o.target);
    command.target = Target::ofType(o.target);
    command.member = o.member;
    for (const auto& a : o.arguments)
        command.arguments.push_back(commandLineArgument(a));
    // The new value travels as the command's first argument, which is where ObjectSession::perform
    // looks for it.
    if (verb == ObjectCommand::Verb::Set) command.arguments.push_back(commandLineArgument(o.value));
    if (o.types) command.types = splitTypeList(*o.types);

    ObjectSession session(host.table());
    Outcome outcome = session.perform(command);
    // Printing comes before the return because the outcome's handles are closed when this function
    // ends.
    printOutcome(host.table(), outcome, {}, o.json, std::cout);
    return 0;
}

} // namespace

void addObjectCommands(CLI::App& app, Action& chosen) {
    // The parser's callbacks and the chosen action outlive this function, so they share ownership
    // of the options instead of referring to a local.
    auto options = std::make_shared<Options>();
    const char* typeHelp =
        "type name, with its assembly as .NET writes it (\"System.Xml.XmlDocument, System.Xml\") or before "
        "it (System.Xml System.Xml.XmlDocument); without one, the class of that name in mscorlib or in the "
        "one loaded or cache assembly that has it";
    auto withArguments = [options](CLI::App* command) {
        command->add_option(
            "ARG", options->arguments,
            "arguments as text, converted to the chosen overload's parameter types; null passes "
            "no object");
        // A separate function sets the optional, so that a missing --types stays distinct from a
        // list that was given; only a given list is split in perform.
        command->add_option_function<std::string>(
            "--types", [options](const std::string& list) { options->types = list; },
            "the overload's parameter types, comma-separated (System.Int64,System.Int64)");
    };
    auto withJson = [options](CLI::App* command) {
        command->add_flag("--json", options->json, "print JSON");
    };
    // Parsing only records which action to run. The action reads the options when it is called,
    // after they are filled. Since chosen is captured by reference, it must outlive the parsing.
    auto on = [&chosen, options](CLI::App* command, ObjectCommand::Verb verb) {
        command->callback(
            [&chosen, options, verb] { chosen = [options, verb] { return perform(*options, verb); }; });
    };

    auto* create = app.add_subcommand("new", "create an object and print it");
    create->add_option("TYPE", options->type, typeHelp)->required();
    // Positional options are filled in the order they are added, so the open-ended ARG list has to
    // follow TYPE, and METHOD for call.
    withArguments(create);
    withJson(create);
    on(create, ObjectCommand::Verb::New);

    auto* call = app.add_subcommand("call", "call a static method and print its result");
    call->add_option("TARGET", options->target, typeHelp)->required();
    call->add_option("METHOD", options->member, "method name")->required();
    withArguments(call);
    withJson(call);
    on(call, ObjectCommand::Verb::Call);

    auto* get = app.add_subcommand("get", "read a static property or field");
    get->add_option("TARGET", options->target, typeHelp)->required();
    get->add_option("MEMBER", options->member, "property or field name")->required();
    // Takes the extra word of the ASM TYPE form, which would otherwise be a parse error;
    // joinedClass sorts it out. The empty group keeps it out of the help.
    get->add_option("REST", options->rest)->group("");
    withJson(get);
    on(get, ObjectCommand::Verb::Get);

    auto* set = app.add_subcommand("set", "write a static property or field");
    set->add_option("TARGET", options->target, typeHelp)->required();
    set->add_option("MEMBER", options->member, "property or field name")->required();
    set->add_option("VALUE", options->value, "the value as text; null for no object")->required();
    set->add_option("REST", options->rest)->group("");
    withJson(set);
    on(set, ObjectCommand::Verb::Set);
}

} // namespace qlnet
