// qlnet new, call, get and set: one object command from the command line, on a class named by text. Objects
// kept by name exist only inside qlnet run.
#include "AwaitedTask.h"
#include "Commands.h"
#include "ObjectSession.h"
#include "OverloadChoice.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"

#include <iostream>
#include <memory>

namespace qlnet {
namespace {

struct Options {
    std::string type, target, member, value;
    std::vector<std::string> arguments;
    std::optional<std::string> types;
    bool json = false;
    bool await = false; // call: the result is a task, whose own result is printed
    std::optional<std::string> timeout;
};

int perform(const Options& o, ObjectCommand::Verb verb) {
    ObjectCommand command;
    command.verb = verb;
    command.qualifiedName = o.type;
    refuseScriptName(o.target);
    command.target = Target::ofType(o.target);
    command.member = o.member;
    for (const auto& a : o.arguments)
        command.arguments.push_back(commandLineArgument(a));
    if (verb == ObjectCommand::Verb::Set) command.arguments.push_back(commandLineArgument(o.value));
    if (o.types) command.types = splitTypeList(*o.types);

    QlnetHost host;
    ObjectSession session(host.table());
    Outcome outcome = session.perform(command);
    if (o.await)
        outcome.result = awaitTask(host.table(), outcome.result,
                                   o.timeout ? std::optional(parseTimeout(*o.timeout)) : std::nullopt);
    printOutcome(host.table(), outcome, {}, o.json, std::cout);
    return 0;
}

} // namespace

void addObjectCommands(CLI::App& app, Action& chosen) {
    auto options = std::make_shared<Options>();
    const char* typeHelp =
        "type name, with its assembly as .NET writes it (\"System.Xml.XmlDocument, System.Xml\"; "
        "mscorlib when none is named)";
    auto withArguments = [options](CLI::App* command) {
        command->add_option(
            "ARG", options->arguments,
            "arguments as text, converted to the chosen overload's parameter types; null passes "
            "no object");
        command->add_option_function<std::string>(
            "--types", [options](const std::string& list) { options->types = list; },
            "the overload's parameter types, comma-separated (System.Int64,System.Int64)");
    };
    auto withJson = [options](CLI::App* command) {
        command->add_flag("--json", options->json, "print JSON");
    };
    auto on = [&chosen, options](CLI::App* command, ObjectCommand::Verb verb) {
        command->callback(
            [&chosen, options, verb] { chosen = [options, verb] { return perform(*options, verb); }; });
    };

    auto* create = app.add_subcommand("new", "create an object and print it");
    create->add_option("TYPE", options->type, typeHelp)->required();
    withArguments(create);
    withJson(create);
    on(create, ObjectCommand::Verb::New);

    auto* call = app.add_subcommand("call", "call a static method and print its result");
    call->add_option("TARGET", options->target, typeHelp)->required();
    call->add_option("METHOD", options->member, "method name")->required();
    withArguments(call);
    withJson(call);
    auto* awaiting = call->add_flag("--await", options->await,
                                    "the method returns a task: wait for it and print its result, or its "
                                    "exception as a failure");
    call->add_option_function<std::string>(
            "--timeout", [options](const std::string& text) { options->timeout = text; },
            "with --await, wait at most S seconds (fractions allowed)")
        ->needs(awaiting);
    on(call, ObjectCommand::Verb::Call);

    auto* get = app.add_subcommand("get", "read a static property or field");
    get->add_option("TARGET", options->target, typeHelp)->required();
    get->add_option("MEMBER", options->member, "property or field name")->required();
    withJson(get);
    on(get, ObjectCommand::Verb::Get);

    auto* set = app.add_subcommand("set", "write a static property or field");
    set->add_option("TARGET", options->target, typeHelp)->required();
    set->add_option("MEMBER", options->member, "property or field name")->required();
    set->add_option("VALUE", options->value, "the value as text; null for no object")->required();
    withJson(set);
    on(set, ObjectCommand::Verb::Set);
}

} // namespace qlnet
