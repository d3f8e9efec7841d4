// Browsing mscorlib through the entry points: its namespace tree, then the methods, properties and events
// of every listed class, each list freed. BrowseManaged.cs does the same reflection work in C#;
// run-browse-bench prints both times and their ratio.
#include "qlrt.h"
#include "quorlan110.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Starts the runtime and fills the entry table on the first call; later calls return the same
// static table. listClasses turns mscorlib's namespace tree into full class names, and
// BrowseMscorlib passes each name to the three member listings, adding up their counts. A throw
// during setup leaves the static uninitialised, so the next call tries again.
const QLAppDomainSetup& table() {
    static QLAppDomainSetup setup = [] {
        QLAppDomainSetup made{};
        if (DllEnsureInit() != 0) throw std::runtime_error("the runtime did not start");
        QLServer* server = QLCreateServer(nullptr, nullptr);
        if (!server || QLInitializeServer(server, 1, &made, nullptr) != 0)
            throw std::runtime_error("the default domain's server did not initialise");
        return made;
    }();
    return setup;
}

std::vector<std::u16string> listClasses(QLAssembly& core) {
    QLAssemblyInfo info{core.assemblyName, core.assemblyPath, 0, nullptr};
    if (table().DNListClassesInAssembly(&info, 0) != 0) throw std::runtime_error("listing mscorlib failed");
    auto** namespaces = info.namespaces;
    std::vector<std::u16string> names;
    for (int i = 0; i < info.numNamespaces; ++i) {
        std::u16string ns = namespaces[i]->namespaceName;
        // The entry gives classes without a namespace the name "NULL", so they get no prefix:
        // "System" and "String" become "System.String", while "NULL" and "Foo" become plain "Foo".
        for (int j = 0; j < namespaces[i]->numClasses; ++j)
            names.push_back((ns == u"NULL" ? u"" : ns + u".") + namespaces[i]->classNames[j]);
    }
    // Freed only now, since the names were read out of this tree; the returned strings are copies
    // and outlive it.
    table().DNFreeNamespaceArray(namespaces, info.numNamespaces);
    return names;
}

void BrowseMscorlib(benchmark::State& state) {
    std::u16string name = u"mscorlib";
    // Borrows the buffer of name, which must outlive core and stay unmodified.
    QLAssembly core{name.data(), nullptr};
    std::int64_t entries = 0;
    for (auto _ : state) {
        // Listing the classes is inside the timed loop, so each iteration pays for the namespace
        // tree too.
        for (const auto& type : listClasses(core)) {
            QLMethList* methods = nullptr;
            // The count is read only after a zero return, as methods may still be null otherwise.
            if (table().DNListMethodsInClass(&core, type.c_str(), &methods, 1) == 0)
                entries += methods->numMethods;
            table().DNFreeQLMethList(methods);
            QLPropList* props = nullptr;
            if (table().DNListPropsInClass(&core, type.c_str(), &props) == 0) entries += props->numProps;
            table().DNFreeQLPropList(props);
            QLEventList* events = nullptr;
            if (table().DNListEventsInClass(&core, type.c_str(), &events) == 0) entries += events->numEvents;
            table().DNFreeQLEventList(events);
        }
    }
    // entries grows over the whole run; kAvgIterations divides it by the iterations, so 3 passes
    // totalling 300 report 100.
    state.counters["entries"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BrowseMscorlib)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
