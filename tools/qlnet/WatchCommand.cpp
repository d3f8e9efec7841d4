// qlnet watch: registers for one event of a new object (or a static event of a class), sets properties,
// and prints every raise, with the properties of its event arguments, until a count, a time limit, a closed
// output or a signal ends it. Exit codes: 0 when the count was reached (or, without --count, when the time
// ran out after at least one event) and when the output's reader went away, 3 (kExitTimedOut) when the time
// ran out before, 128 + the signal for SIGINT (130) and SIGTERM (143), 1 for an error.
#include "Commands.h"
#include "EventPrinter.h"
#include "EventWatch.h"
#include "ExitCodes.h"
#include "HostValues.h"
#include "NearestNames.h"
#include "ObjectSession.h"
#include "OverloadChoice.h"
#include "QlnetHost.h"
#include "WatchWakeup.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>
#include <unistd.h>

namespace qlnet {
namespace {

struct Options {
    std::string target, event;
    std::vector<std::string> rest; // the event, when the class is written ASM TYPE
    std::vector<std::string> constructorArguments;
    std::optional<std::string> types;
    bool isStatic = false;
    std::vector<std::string> sets;
    std::optional<int64_t> count;
    std::optional<double> timeout;
    std::optional<std::string> args;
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

// "; did you mean B? Its events: B, A, C" for `asked` among `names`: the nearest first, then the others
// by name.
std::string knownNames(const std::string& asked, std::vector<std::string> names, const std::string& what) {
    std::sort(names.begin(), names.end());
    const std::vector<std::string> nearest = nearestNames(asked, names);
    std::vector<std::string> ordered = nearestNames(asked, names, names.size());
    for (const auto& n : names)
        if (std::find(ordered.begin(), ordered.end(), n) == ordered.end()) ordered.push_back(n);
    std::string text = nearest.empty() ? ". " : "; " + didYouMean(nearest) + " ";
    text += what + ": ";
    for (std::size_t i = 0; i < ordered.size(); ++i)
        text += (i ? ", " : "") + ordered[i];
    return text;
}

// The listing is the library's own view of the events it can register for; asking it first spares making
// an object for nothing.
Overload eventOf(const std::vector<Overload>& events, const std::string& cls, const std::string& event) {
    std::vector<std::string> names;
    for (const auto& e : events) {
        if (e.name == event) return e;
        names.push_back(e.name);
    }
    if (names.empty()) throw std::runtime_error(cls + " has no events (asked for " + event + ")");
    throw std::runtime_error(cls + " has no event " + event + knownNames(event, names, "Its events"));
}

std::vector<std::string> splitNames(const std::string& list) {
    std::vector<std::string> names;
    std::size_t begin = 0;
    for (std::size_t comma; (comma = list.find(',', begin)) != std::string::npos; begin = comma + 1)
        names.push_back(list.substr(begin, comma - begin));
    names.push_back(list.substr(begin));
    for (auto& n : names) {
        const auto first = n.find_first_not_of(' ');
        n = first == std::string::npos ? "" : n.substr(first, n.find_last_not_of(' ') - first + 1);
    }
    return names;
}

// --args names properties of the event's arguments as the handler declares them; a class derived from one
// has them too.
std::vector<std::string> pickedProperties(const QLAppDomainSetup& table, const Overload& signature,
                                          const std::string& event, const std::string& list) {
    std::set<std::string> known;
    bool anyEventArguments = false;
    for (const auto& p : signature.params) {
        if (p.name.empty()) continue;
        ClassName cls(p.name, p.assemblyName, p.assemblyPath);
        if (const auto properties = EventReader::argumentProperties(table, cls)) {
            anyEventArguments = true;
            for (const auto& m : *properties)
                known.insert(m.name);
        }
    }
    if (!anyEventArguments)
        throw std::runtime_error("--args picks properties of event arguments, and " + event + " has none");
    const std::vector<std::string> picked = splitNames(list);
    for (const auto& name : picked)
        if (!known.count(name))
            throw std::runtime_error(
                "--args: the arguments of " + event + " have no readable property '" + name + "'" +
                knownNames(name, std::vector<std::string>(known.begin(), known.end()), "They have"));
    return picked;
}

std::string secondsText(double seconds) {
    return shortestText(seconds) + (seconds == 1 ? " second" : " seconds");
}

int exitCode(const Options& o, const EventPrinter& printer, const WatchWakeup& wakeup) {
    if (wakeup.signal()) return 128 + wakeup.signal();
    if (printer.outputClosed() || wakeup.outputGone()) return 0;
    const int64_t printed = printer.printed();
    if (o.count ? printed >= *o.count : printed > 0) return 0;
    // Only a time limit ends a watch short of its count.
    const std::string within = o.timeout ? " within " + secondsText(*o.timeout) : "";
    if (printed == 0)
        std::cerr << "qlnet: no " << o.event << " event came" << within << "\n";
    else
        std::cerr << "qlnet: " << printed << " of " << *o.count << " " << o.event << " events came" << within
                  << "\n";
    return kExitTimedOut;
}

int watch(const Options& written) {
    QlnetHost host;
    const QLAppDomainSetup& table = host.table();
    Options o = written;
    if (!o.rest.empty()) {
        const auto joined = o.rest.size() == 1 ? assemblyAndType(table, o.target, o.event) : std::nullopt;
        if (!joined) throw UsageError("watch takes TARGET EVENT, or ASM TYPE EVENT");
        o.target = *joined;
        o.event = o.rest[0];
    }
    const std::vector<Assignment> assignments = assignmentsOf(o.sets);
    refuseScriptName(o.target);
    ObjectSession session(table);
    ClassName cls = ClassName::parse(table, o.target);
    const Overload signature = eventOf(listEvents(table, cls), cls.name(), o.event);
    std::optional<std::vector<std::string>> picked;
    if (o.args) picked = pickedProperties(table, signature, o.event, *o.args);
    EventReader reader(table, signature, picked);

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

    WatchWakeup wakeup(STDOUT_FILENO);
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
    command->add_option("REST", o->rest)->group("");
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
    command
        ->add_option_function<std::string>(
            "--args", [o](const std::string& list) { o->args = list; },
            "NAME,NAME: the properties of the event arguments to show, in this order (default: all)")
        ->type_name("NAME,...");
    command->add_flag("--json", o->json, "one JSON object a line");
    command->callback([&chosen, o] { chosen = [o] { return watch(*o); }; });
}

} // namespace qlnet
