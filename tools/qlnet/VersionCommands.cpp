// qlnet version (the .NET runtime's version, as DNGetCLRVersion reports it) and qlnet --version (qlnet's own,
// the library's and the runtime's).
#include "Commands.h"
#include "QlnetHost.h"

#include <dlfcn.h>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace qlnet {
namespace {

struct Versions {
    std::string runtime;                // Environment.Version
    std::optional<std::string> library; // the library's managed assembly, as loaded
    std::optional<std::string> libraryFile;
    std::optional<std::string> mono; // the runtime's build text
};

std::string runtimeVersion(const QLAppDomainSetup& table) {
    char16_t* text = nullptr;
    if (int32_t code = table.DNGetCLRVersion(&text))
        throw std::runtime_error("DNGetCLRVersion failed with code " + std::to_string(code));
    std::string version = toUtf8(text);
    table.DNFreeCLRVersion(&text);
    return version;
}

// The library is its managed assembly and the shared object around it: the version is the assembly's, as the
// runtime loaded it, and the file the one its exports come from.
void addLibrary(const QLAppDomainSetup& table, Versions& versions) {
    QLAssemblyInfoForDisplayList* list = nullptr;
    if (table.DNListAllLoadedAssemblies(&list) == 0) {
        for (int32_t i = 0; i < list->numAssemblies; ++i) {
            const auto& assembly = list->assemblies[i];
            if (assembly.name && toUtf8(assembly.name) == "Orvanta.Quorlan110" && assembly.version)
                versions.library = toUtf8(assembly.version);
        }
        table.DNFreeAssemblyInfoForDisplayList(&list);
    }
    Dl_info where{};
    if (::dladdr(reinterpret_cast<void*>(&DllEnsureInit), &where) && where.dli_fname)
        versions.libraryFile = where.dli_fname;
}

// The library links the runtime; its build text is not part of the entry table, so it is asked for by name.
std::optional<std::string> monoBuild() {
    using BuildInfo = char* (*)();
    using Free = void (*)(void*);
    auto build = reinterpret_cast<BuildInfo>(::dlsym(RTLD_DEFAULT, "mono_get_runtime_build_info"));
    auto release = reinterpret_cast<Free>(::dlsym(RTLD_DEFAULT, "mono_free"));
    if (!build || !release) return std::nullopt;
    std::unique_ptr<char, Free> text(build(), release);
    return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

Versions collect(bool everything) {
    QlnetHost host;
    Versions versions{runtimeVersion(host.table()), {}, {}, {}};
    if (everything) {
        addLibrary(host.table(), versions);
        versions.mono = monoBuild();
    }
    return versions;
}

nlohmann::json orNull(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

} // namespace

int printVersions() {
    const Versions versions = collect(true);
    std::cout << "qlnet " << QLNET_VERSION << "\n"
              << "libquorlan110 " << versions.library.value_or("(version not found)")
              << (versions.libraryFile ? "  " + *versions.libraryFile : "") << "\n"
              << ".NET runtime " << versions.runtime << (versions.mono ? "  Mono " + *versions.mono : "")
              << "\n";
    return 0;
}

void addVersionCommands(CLI::App& app, Action& chosen) {
    struct Options {
        bool json = false, all = false;
    };
    auto options = std::make_shared<Options>();
    auto* version = app.add_subcommand("version", "print the version of the .NET runtime in use");
    version->add_flag("--json", options->json, "print JSON");
    version->add_flag("--all", options->all,
                      "qlnet's, the library's and the runtime's versions (qlnet --version)");
    version->callback([&chosen, options] {
        chosen = [options] {
            if (options->all && !options->json) return printVersions();
            const Versions versions = collect(options->all);
            if (!options->json) {
                std::cout << versions.runtime << "\n";
            } else if (!options->all) {
                std::cout << nlohmann::json{{"runtimeVersion", versions.runtime}}.dump() << "\n";
            } else {
                std::cout << nlohmann::json{{"runtimeVersion", versions.runtime},
                                            {"qlnetVersion", QLNET_VERSION},
                                            {"libraryVersion", orNull(versions.library)},
                                            {"libraryFile", orNull(versions.libraryFile)},
                                            {"monoVersion", orNull(versions.mono)}}
                                 .dump()
                          << "\n";
            }
            return 0;
        };
    });
}

} // namespace qlnet
