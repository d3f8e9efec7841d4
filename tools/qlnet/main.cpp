// qlnet: the command-line host of the library.
#include "QlnetHost.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

namespace {

int runVersion(bool json) {
    qlnet::QlnetHost host;
    char16_t* version = nullptr;
    int32_t code = host.table().DNGetCLRVersion(&version);
    if (code != 0) {
        std::cerr << "qlnet: DNGetCLRVersion failed with code " << code << "\n";
        return 1;
    }
    std::string text = qlnet::toUtf8(version);
    host.table().DNFreeCLRVersion(&version);
    if (json)
        std::cout << nlohmann::json{{"runtimeVersion", text}}.dump() << "\n";
    else
        std::cout << text << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"qlnet: browse and use .NET through libquorlan110"};
    app.require_subcommand(1);
    bool json = false;
    auto* version = app.add_subcommand("version", "print the version of the .NET runtime in use");
    version->add_flag("--json", json, "print JSON");
    CLI11_PARSE(app, argc, argv);
    try {
        if (*version) return runVersion(json);
    } catch (const std::exception& failure) {
        std::cerr << "qlnet: " << failure.what() << "\n";
        return 1;
    }
    return 0;
}
