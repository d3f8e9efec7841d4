// qlnet: the command-line host of the library.
#include "Commands.h"
#include "FailureReport.h"

#include <iostream>

int main(int argc, char** argv) {
    CLI::App app{"qlnet: browse and use .NET through libquorlan110"};
    app.require_subcommand(1);
    qlnet::Action chosen;
    qlnet::addVersionCommands(app, chosen);
    qlnet::addBrowseCommands(app, chosen);
    qlnet::addConvertCommands(app, chosen);
    qlnet::addObjectCommands(app, chosen);
    qlnet::addRunCommand(app, chosen);
    qlnet::addWatchCommand(app, chosen);
    qlnet::addFindCommand(app, chosen);
    qlnet::addFailureOptions(app);
    CLI11_PARSE(app, argc, argv);
    try {
        return chosen ? chosen() : 0;
    } catch (const std::exception& failure) {
        return qlnet::reportFailure(app, failure);
    }
}
