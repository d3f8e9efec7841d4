#include "Commands.h"
#include "QlnetHost.h"

#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

namespace qlnet {

void addVersionCommands(CLI::App& app, Action& chosen) {
    auto json = std::make_shared<bool>(false);
    auto* version = app.add_subcommand("version", "print the version of the .NET runtime in use");
    version->add_flag("--json", *json, "print JSON");
    version->callback([&chosen, json] {
        chosen = [json] {
            QlnetHost host;
            char16_t* text = nullptr;
            if (int32_t code = host.table().DNGetCLRVersion(&text)) {
                std::cerr << "qlnet: DNGetCLRVersion failed with code " << code << "\n";
                return 1;
            }
            std::string version = toUtf8(text);
            host.table().DNFreeCLRVersion(&text);
            if (*json)
                std::cout << nlohmann::json{{"runtimeVersion", version}}.dump() << "\n";
            else
                std::cout << version << "\n";
            return 0;
        };
    });
}

} // namespace qlnet
