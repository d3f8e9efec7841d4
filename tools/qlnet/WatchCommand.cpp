// qlnet watch: registers for one event of a new object (or a static event of a class), sets properties,
// and prints every raise until a count, a time limit or a signal ends it. Exit codes: 0 when the count was
// reached (or, without --count, when the time ran out after at least one event), kExitTimedOut when the time
// ran out before, 128 + the signal for SIGINT (130) and SIGTERM (143), 1 for an error.
#include "Commands.h"
#include "EventPrinter.h"
#include "EventWatch.h"
#include "ExitCodes.h"
#include "ObjectSession.h"
#include "OverloadChoice.h"
#include "QlnetHost.h"
#include "WatchWakeup.h"

#include <iostream>
#include <memory>

namespace qlnet {
namespace {

struct Options {
    std::string target, event;
    std::vector<std::string> constructorArguments;
    std::optional<std::string> types;
    bool isStatic = false;
    std::vector<std::string> sets;
    std::optional<int64_t> count;
    std::optional<double> timeout;
    bool json = false;
};

struct Assignment {
    std::string member;
    Argument value;
};

std::vector<Assignment> assignmentsOf(const std::vector<std::string>& sets) {
    std::vector<Assignment> out;
    for (const auto& s : sets) {
        const auto equals = s.find('=');
        if (equals == std::string::npos || equals == 0)
            throw std::runtime_error("--set takes NAME=VALUE, not '" + s + "'");
        out.push_back({s.substr(0, equals), commandLineArgument(s.substr(equals + 1))});
    }
    return out;
}

std::optional<Overload> findEvent(const QLAppDomainSetup& table, ClassName& cls, const std::string& name) {
    for (auto& e : listEvents(table, cls))
        if (e.name == name) return std::move(e);
    return std::nullopt; // the registration answers with the library's own error
}

int exitCode(const Options& o, const EventPrinter& printer, const WatchWakeup& wakeup) {
    if (wakeup.signal()) return 128 + wakeup.signal();
    const int64_t printed = printer.printed();
    if (o.count) return printed >= *o.count ? kExitSuccess : kExitTimedOut;
    return printed > 0 ? kExitSuccess : kExitTimedOut;
}

int watch(const Options& o) {
    const std::vector<Assignment> assignments = assignmentsOf(o.sets);
    refuseScriptName(o.target);
    QlnetHost host;
    const QLAppDomainSetup& table = host.table();
    ObjectSession session(table);
    ClassName cls = ClassName::parse(table, o.target);
    EventReader reader(table, findEvent(table, cls, o.event));

    ObjectHandle object; // closed after the watch has ended
    if (!o.isStatic) {
        std::vector<Argument> arguments;
        for (const auto& a : o.constructorArguments)
            arguments.push_back(commandLineArgument(a));
        std::optional<std::vector<std::string>> types;
        if (o.types) types = splitTypeList(*o.types);
        object = std::move(session.create(o.target, arguments, types).result.handle);
    }
    const Target target = o.isStatic ? Target::ofType(o.target) : Target::ofObject(object.id());

    WatchWakeup wakeup;
    EventPrinter printer(std::move(reader), o.event, o.json, o.count, std::cout, wakeup);
    EventWatch registration(table, cls, object.id(), o.event,
                            [&printer](const QLRTEvent& event) { printer.print(event); });
    // After the registration, so that an event these set off is seen.
    for (const auto& a : assignments)
        session.set(target, a.member, a.value);
    wakeup.wait(o.timeout ? std::optional<std::chrono::duration<double>>(*o.timeout) : std::nullopt);
    return exitCode(o, printer, wakeup);
}

} // namespace

void addWatchCommand(CLI::App& app, Action& chosen) {
    auto o = std::make_shared<Options>();
    auto* command = app.add_subcommand("watch", "print the raises of an event of a new object or a class");
    command
        ->add_option("TARGET", o->target,
                     "the class, with its assembly as .NET writes it (\"System.Timers.Timer, System\")")
        ->required();
    command->add_option("EVENT", o->event, "the event's name")->required();
    auto* isStatic =
        command->add_flag("--static", o->isStatic, "a static event of TARGET: no object is made");
    command
        ->add_option("--new", o->constructorArguments,
                     "constructor arguments as text, chosen among the overloads as qlnet new does")
        ->excludes(isStatic);
    command
        ->add_option_function<std::string>(
            "--types", [o](const std::string& list) { o->types = list; },
            "the constructor's parameter types, comma-separated")
        ->excludes(isStatic);
    command
        ->add_option("--set", o->sets, "NAME=VALUE: a property or field set after registering (repeatable)")
        ->allow_extra_args(false);
    command
        ->add_option_function<int64_t>(
            "--count", [o](int64_t n) { o->count = n; }, "stop after N events (exit 0)")
        ->check(CLI::PositiveNumber);
    command
        ->add_option_function<double>(
            "--timeout", [o](double s) { o->timeout = s; },
            "stop after S seconds; exit 3 when fewer than N events came (without --count: none)")
        ->check(CLI::PositiveNumber);
    command->add_flag("--json", o->json, "one JSON object a line");
    command->callback([&chosen, o] { chosen = [o] { return watch(*o); }; });
}

} // namespace qlnet
