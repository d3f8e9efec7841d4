// Browsing commands: the assembly cache, loaded and referenced assemblies, an assembly's namespace tree, a
// class with its bases, a class's members, and a type's toolbox icon. Every command prints text for people
// and, with --json, one JSON document for scripts (shapes in the README).
#include "CSharpTypeName.h"
#include "ClassFlagWords.h"
#include "ClassName.h"
#include "Commands.h"
#include "ExitCodes.h"
#include "NamedAssembly.h"
#include "ObjectSession.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace qlnet {
namespace {

using nlohmann::json;

std::string text(const char16_t* value) {
    return toUtf8(value);
}
// Keeps a null pointer visible as JSON null, which refs and the class printer test for later. The
// plain text helper is for strings that are taken to be present.
json textOrNull(const char16_t* value) {
    return value ? json(toUtf8(value)) : json(nullptr);
}

// Turns a nonzero library code into the exception that ends the command. It never returns, so a
// caller can go on to use its list pointer without an else branch. The third constructor argument,
// the place for the library's own error text, is left empty here; icon has such a text and
// therefore throws EntryFailure itself.
[[noreturn]] void fail(const std::string& what, int32_t code, const char* entry, Subject subject = {}) {
    throw EntryFailure(entry, code, {}, std::move(subject), what);
}

// ---- Records to JSON and text ----------------------------------------------------------------------------

std::string joined(const json& words, const char* separator) {
    // An empty array gives an empty string; classes relies on that to leave out the parentheses
    // after a class without kinds.
    std::string out;
    for (const auto& w : words)
        out += (out.empty() ? "" : separator) + w.get<std::string>();
    return out;
}

// Returns JSON null when there is no enumeration record, and arranged and the members printer use
// that null as their test for "not an enumeration". Names and values are parallel arrays, paired
// by index.
json enumJson(const QLEnumInfo* info) {
    if (!info) return nullptr;
    json items = json::array();
    for (int32_t i = 0; i < info->numItems; ++i)
        items.push_back({{"name", text(info->itemNames[i])}, {"value", info->itemValues[i]}});
    return {{"underlyingType", text(info->underlyingTypeName)}, {"items", items}};
}

// Gives the flags twice: as the raw number and as words for the bits known here. A bit without a
// word is therefore still visible to a script through "flags".
json typeJson(const QLTypeInfo& info) {
    json words = json::array();
    if (info.flags & QL_TYPE_ENUM) words.push_back("enum");
    if (info.flags & QL_TYPE_ENUM_ARRAY) words.push_back("enum-array");
    if (info.flags & QL_TYPE_INTERFACE) words.push_back("interface");
    if (info.flags & QL_TYPE_INTERFACE_ARRAY) words.push_back("interface-array");
    if (info.flags & QL_TYPE_BYREF) words.push_back("by-ref");
    if (info.flags & QL_TYPE_GAC) words.push_back("gac");
    json out = {{"name", textOrNull(info.typeName)},
                {"assembly", textOrNull(info.assemblyName)},
                {"assemblyPath", textOrNull(info.assemblyPath)},
                {"flags", info.flags},
                {"kinds", words}};
    // These two keys are absent when they do not apply, unlike the name and assembly keys above,
    // which are present with null. A reader of the JSON has to test for the key first.
    if (info.elementTypeName) out["elementType"] = text(info.elementTypeName);
    if (info.arrayRank) out["arrayRank"] = info.arrayRank;
    return out;
}

// Whether a parameter is by reference is read from its type's flags, not from the parameter's own.
// The parameter's flags are passed on whole because paramText needs their low two bits to choose
// between in, out and ref.
json paramJson(const QLParamInfo& p) {
    return {{"name", text(p.paramName)},
            {"flags", p.flags},
            {"byRef", (p.typeInfo.flags & QL_TYPE_BYREF) != 0},
            {"optional", (p.flags & QL_PARAM_OPTIONAL) != 0},
            {"type", typeJson(p.typeInfo)}};
}

// QLMethodInfo and QLEventInfo share their layout.
template <typename Record> json memberJson(const Record& m, const char16_t* name) {
    // Entry 0 of params describes the return value and numParams counts it, so the parameters
    // proper start at 1: a record with numParams 3 gives two parameters. Entry 0 is read below
    // without a check, so even a constructor's record must have one.
    json params = json::array();
    for (int32_t i = 1; i < m.numParams; ++i)
        params.push_back(paramJson(*m.params[i]));
    return {{"name", text(name)},
            {"static", (m.flags & QL_MEMBER_STATIC) != 0},
            {"returnType", typeJson(m.params[0]->typeInfo)},
            {"numOptionalParams", m.numOptionalParams},
            {"parameters", params}};
}

// How type names are written for people: as C# writes them, or with --full as the runtime does.
struct TypeNaming {
    bool full = false;
    // A member's types read as code does, without namespaces; the class it lists keeps its namespace.
    std::string member(const json& type) const {
        // A null name comes from textOrNull in typeJson and has to be caught before the conversion
        // to a string, which throws on JSON null.
        if (type["name"].is_null()) return "(generic parameter)";
        const std::string name = type["name"];
        return full ? name : csharpTypeName(name, Namespaces::Dropped);
    }
    std::string qualified(const std::string& name) const { return full ? name : csharpTypeName(name); }
};

// Works from the JSON made by paramJson, not from the library's record, since the record has been
// freed by the time text is printed.
std::string paramText(const json& p, const TypeNaming& naming) {
    int flags = p["flags"];
    std::string mode;
    // The direction is written only for by-reference parameters. Of the low two flag bits, 2 alone
    // gives "out", 1 alone gives "in", and both or neither give "ref".
    if (p["byRef"]) mode = (flags & 3) == 2 ? "out " : (flags & 3) == 1 ? "in " : "ref ";
    std::string out = mode + naming.member(p["type"]) + " " + p["name"].get<std::string>();
    // A plain input parameter needs no mark; the rest are named.
    std::vector<std::string> marks;
    if (flags & QL_PARAM_OPTIONAL) marks.push_back("optional");
    if (flags & QL_PARAM_LCID) marks.push_back("lcid");
    if (flags & QL_PARAM_COPIED) marks.push_back("copied");
    // The first mark opens the bracket and later ones follow a comma, so optional and lcid
    // together give " [optional, lcid]". With no marks the loop does not run and no bracket is
    // closed below.
    for (std::size_t i = 0; i < marks.size(); ++i)
        out += (i ? ", " : " [") + marks[i];
    if (!marks.empty()) out += "]";
    return out;
}

// A constructor is named as C# declares it: the class's own name without its generic arity.
std::string constructorName(const std::string& name, const TypeNaming& naming) {
    // "List`1" becomes "List". A name without a backtick stays whole, because find then returns
    // npos and substr takes everything.
    return naming.full ? name : name.substr(0, name.find('`'));
}

// Builds one line such as "static Int32 Parse(String s)" from a memberJson entry. A constructor
// gets no return type, since its return record describes the class itself. Events pass through
// here too, as ordinary members.
std::string memberText(const json& m, bool isConstructor, const TypeNaming& naming) {
    std::string out = m["static"] ? "static " : "";
    if (!isConstructor) out += naming.member(m["returnType"]) + " ";
    const std::string name = m["name"];
    out += (isConstructor ? constructorName(name, naming) : name) + "(";
    bool first = true;
    for (const auto& p : m["parameters"]) {
        out += (first ? "" : ", ") + paramText(p, naming);
        first = false;
    }
    return out + ")";
}

// ---- What members shows ----------------------------------------------------------------------------------

std::string lowerCase(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, and
    // the bytes of a non-ASCII UTF-8 character are negative where char is signed.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// By name ignoring case, then the shorter parameter list first; the library's order breaks the remaining
// ties.
void sortByName(json& entries) {
    // The sort must be stable, or overloads with the same name and parameter count would lose the
    // library's order. Names that differ only in case fall back to a plain comparison, so "Item"
    // comes before "item" whatever order they arrived in.
    std::stable_sort(entries.begin(), entries.end(), [](const json& a, const json& b) {
        const std::string x = a["name"], y = b["name"];
        if (x != y) return lowerCase(x) != lowerCase(y) ? lowerCase(x) < lowerCase(y) : x < y;
        // Properties and fields have no "parameters" key and count as having none, which lets one
        // comparison serve all the groups.
        const auto n = a.contains("parameters") ? a["parameters"].size() : 0;
        const auto m = b.contains("parameters") ? b["parameters"].size() : 0;
        return n < m;
    });
}

// Copies the matching entries in their old order and leaves the source alone. The result starts as
// an array, so a group with no matches is still written as [] and has size 0.
template <typename Keep> json kept(const json& entries, Keep keep) {
    json out = json::array();
    for (const auto& e : entries)
        if (keep(e)) out.push_back(e);
    return out;
}

// The listing names an indexer only through its accessors: get_X(index...) and set_X(index..., value).
bool isIndexerAccessor(const json& method) {
    // The counts tell an indexer from a property. A getter takes at least one index; a setter
    // takes at least one index and the value, hence two. So get_Item(index) passes, while
    // get_Count() and set_Name(value) do not.
    const std::string name = method["name"];
    const auto params = method["parameters"].size();
    return (name.rfind("get_", 0) == 0 && params >= 1) || (name.rfind("set_", 0) == 0 && params >= 2);
}

// Events are listed themselves; should their add_X and remove_X reach the listing, they stand for them.
bool isEventAccessor(const std::string& method, const json& events) {
    // Compares what follows the prefix with the listed event names; 4 and 7 are the lengths of
    // "add_" and "remove_". With an event Click, add_Click is an accessor, but add_Entry without
    // an event Entry remains an ordinary method. The prefix is tested first, so substr cannot
    // start past the end of the name.
    const auto named = [&](std::size_t prefix) {
        return std::any_of(events.begin(), events.end(),
                           [&](const json& e) { return e["name"] == method.substr(prefix); });
    };
    return (method.rfind("add_", 0) == 0 && named(4)) || (method.rfind("remove_", 0) == 0 && named(7));
}

// Each indexer once, from its accessors: {"name", "static", "kinds": ["read", "write"], "type",
// "parameters"}.
json indexersOf(const json& methods) {
    // Pairs accessors by building an entry from the first one met and adding the second one's kind
    // to it. For example, get_Item(Int32 index) and set_Item(Int32 index, String value) become one
    // indexer Item with kinds read and write, type String and the single parameter index.
    json indexers = json::array();
    for (const auto& m : methods) {
        if (!isIndexerAccessor(m)) continue;
        const std::string name = m["name"];
        // One letter is enough here, because isIndexerAccessor has already accepted the name as
        // starting with "get_" or "set_".
        const bool getter = name[0] == 'g';
        json parameters = m["parameters"];
        // A setter's value type is that of its last parameter, so it must be read before that
        // parameter is erased on the next line. What remains are the index parameters, in the same
        // form as a getter's.
        json type = getter ? m["returnType"] : parameters.back()["type"];
        if (!getter) parameters.erase(parameters.size() - 1);
        // The parameter lists are compared as whole JSON, names and flags included. Overloads with
        // different index types thus stay separate indexers, and a static one is not merged with
        // an instance one.
        const auto same = std::find_if(indexers.begin(), indexers.end(), [&](const json& i) {
            return i["name"] == name.substr(4) && i["static"] == m["static"] && i["parameters"] == parameters;
        });
        if (same != indexers.end()) {
            (*same)["kinds"].push_back(getter ? "read" : "write");
            // Sorting puts "read" before "write" even when the setter was listed first.
            std::sort((*same)["kinds"].begin(), (*same)["kinds"].end());
            continue;
        }
        // The inner braces around the kind make a one-element array, which the push_back above
        // needs when the other accessor turns up.
        indexers.push_back({{"name", name.substr(4)},
                            {"static", m["static"]},
                            {"kinds", {getter ? "read" : "write"}},
                            {"type", type},
                            {"parameters", parameters}});
    }
    return indexers;
}

// Grouped by kind and sorted by name; unless `all`, without accessors and an enumeration's value__.
json arranged(const json& listed, bool all) {
    // The filters read from the untouched listing and write to this copy, so replacing one group
    // does not change what the next one sees. The caller must have filled "constructors",
    // "methods", "properties", "events" and "enum" beforehand, because indexing a const JSON
    // object with a missing key is undefined.
    json document = listed;
    const auto isField = [](const json& p) { return (p["flags"].get<int32_t>() & QL_PROP_FIELD) != 0; };
    // The library returns fields and properties in one list, told apart by a flag; here it is
    // split into two groups.
    document["properties"] = kept(listed["properties"], [&](const json& p) { return !isField(p); });
    document["fields"] = kept(listed["properties"], [&](const json& p) {
        // The name value__ is dropped only when the type has enumeration data, so a field of that
        // name in another class is still listed.
        return isField(p) && (all || listed["enum"].is_null() || p["name"] != "value__");
    });
    // Indexers are collected from the unfiltered methods, since the filter below removes the very
    // accessors they are built from. With `all` both are shown: the indexer and its accessor
    // methods.
    document["indexers"] = indexersOf(listed["methods"]);
    if (!all)
        document["methods"] = kept(listed["methods"], [&](const json& m) {
            return !isIndexerAccessor(m) && !isEventAccessor(m["name"], listed["events"]);
        });
    for (const char* kind : {"constructors", "methods", "properties", "indexers", "fields", "events"})
        sortByName(document[kind]);
    return document;
}

// Copies everything it needs into JSON strings, so the caller can free the record as soon as this
// returns.
json classJson(const QLClassInfo& info) {
    json chain = json::array();
    // The chain starts at the direct base and leaves out the class itself. For a class C derived
    // from B, which derives from A, it is B, A.
    for (const QLClassInfo* base = info.baseClass; base; base = base->baseClass)
        chain.push_back(text(base->typeName));
    json interfaces = json::array();
    for (int32_t i = 0; i < info.numInterfaces; ++i)
        interfaces.push_back(text(info.interfaces[i]->typeName));
    return {{"typeName", textOrNull(info.typeName)},
            {"interface", (info.flags & QL_CLASS_INTERFACE) != 0},
            {"assembly",
             {{"name", textOrNull(info.assembly.assemblyName)},
              {"path", textOrNull(info.assembly.assemblyPath)}}},
            {"baseChain", chain},
            {"interfaces", interfaces}};
}

// The callback that writes text runs only without --json, so a script's output holds nothing but
// the document. The document is built in both cases, and the text is mostly made from it.
void print(bool asJson, const json& document, const std::function<void()>& human) {
    if (asJson)
        std::cout << document.dump(2) << "\n";
    else
        human();
}

// ---- Commands ------------------------------------------------------------------------------------------

int gac(bool asJson) {
    QlnetHost host;
    QLAssemblyList* list = nullptr;
    // The library's functions return zero for success, so the body of this if, here and in the
    // commands below, is the failure path.
    if (int32_t code = host.table().DNListAssembliesInGAC(&list))
        fail("listing the assembly cache", code, "DNListAssembliesInGAC");
    json names = json::array();
    for (int32_t i = 0; i < list->numAssemblies; ++i)
        names.push_back(text(list->assemblies[i].assemblyName));
    // The names are already copied into JSON, so the list can go back to the library before
    // printing starts.
    host.table().DNFreeAssemblyList(&list);
    print(asJson, {{"assemblies", names}}, [&] {
        for (const auto& n : names)
            std::cout << n.get<std::string>() << "\n";
    });
    return 0;
}

int loaded(bool asJson) {
    QlnetHost host;
    QLAssemblyInfoForDisplayList* list = nullptr;
    if (int32_t code = host.table().DNListAllLoadedAssemblies(&list))
        fail("listing the loaded assemblies", code, "DNListAllLoadedAssemblies");
    json assemblies = json::array();
    for (int32_t i = 0; i < list->numAssemblies; ++i) {
        const auto& a = list->assemblies[i];
        assemblies.push_back({{"name", textOrNull(a.name)},
                              {"version", textOrNull(a.version)},
                              {"culture", textOrNull(a.culture)},
                              {"publicKeyToken", textOrNull(a.publicKeyToken)},
                              {"runtimeVersion", textOrNull(a.runtimeVersion)},
                              {"codeBase", textOrNull(a.codeBase)}});
    }
    host.table().DNFreeAssemblyInfoForDisplayList(&list);
    print(asJson, {{"assemblies", assemblies}}, [&] {
        // Version, culture and token are written with dump, which puts text in quotes and shows a
        // missing value as null, so an absent culture can be told from an empty one.
        for (const auto& a : assemblies)
            std::cout << a["name"].get<std::string>() << "  " << a["version"].dump() << "  "
                      << a["culture"].dump() << "  " << a["publicKeyToken"].dump() << "  runtime "
                      << a["runtimeVersion"].get<std::string>() << "\n    "
                      << a["codeBase"].get<std::string>() << "\n";
    });
    return 0;
}

// The file an assembly was loaded from. The library's records give no path for the assembly cache and the
// core library (their place is the runtime's business), so the runtime is asked:
// Assembly.Load(name).Location.
json loadedFrom(const QLAppDomainSetup& table, ObjectSession& session, const std::string& displayName) {
    // Three steps, each of which may end in null: load the assembly by name, read its Location
    // property, then fetch the text of the string object that returns. Load also brings the
    // assembly into the domain if it was not there, so asking has an effect on the runtime.
    try {
        const Outcome loaded =
            session.call(Target::ofType("System.Reflection.Assembly"), "Load",
                         {Argument::ofText(displayName)}, std::vector<std::string>{"System.String"});
        if (!loaded.result.handle.id()) return nullptr;
        const Outcome location = session.get(Target::ofObject(loaded.result.handle.id()), "Location");
        if (!location.result.handle.id()) return nullptr;
        const std::string path = objectText(table, location.result.handle.id());
        // Location is an empty string for an assembly that has no file, such as one loaded from
        // bytes. Null makes that the same case as a failed lookup for the caller.
        return path.empty() ? json(nullptr) : json(path);
    } catch (const std::exception&) {
        return nullptr; // not loadable: the reference is listed without a path
    }
}

int refs(const std::string& assemblyArg, bool asJson) {
    QlnetHost host;
    NamedAssembly assembly(host.table(), assemblyArg);
    QLAssemblyList* list = nullptr;
    if (int32_t code = host.table().DNGetReferencedAssemblies(assembly.get(), &list))
        fail("listing the references of " + assemblyArg, code, "DNGetReferencedAssemblies",
             Subject::ofAssembly(assemblyArg));
    // Works in two passes. The first copies names and paths out of the library's list so that it
    // can be freed; the second asks the runtime about the entries still without a path.
    json references = json::array();
    for (int32_t i = 0; i < list->numAssemblies; ++i)
        references.push_back({{"name", text(list->assemblies[i].assemblyName)},
                              {"path", textOrNull(list->assemblies[i].assemblyPath)}});
    host.table().DNFreeAssemblyList(&list);
    ObjectSession session(host.table());
    // The loop variable is a reference because the path is filled in place. An entry whose lookup
    // fails keeps its null, which is printed as "(not found)" and stays null in the JSON.
    for (auto& r : references)
        if (r["path"].is_null()) r["path"] = loadedFrom(host.table(), session, r["name"]);
    print(asJson, {{"assembly", text(assembly.get()->assemblyName)}, {"references", references}}, [&] {
        for (const auto& r : references)
            std::cout << r["name"].get<std::string>() << "\n    "
                      << (r["path"].is_null() ? "(not found)" : r["path"].get<std::string>()) << "\n";
    });
    return 0;
}

int classes(const std::string& assemblyArg, int32_t flags, bool asJson) {
    QlnetHost host;
    NamedAssembly assembly(host.table(), assemblyArg);
    // The listing call reads the assembly from this structure and also stores its result there, in
    // namespaces and numNamespaces, so a local variable is passed by address.
    QLAssemblyInfo info = assembly.info();
    if (int32_t code = host.table().DNListClassesInAssembly(&info, flags))
        fail("listing the classes of " + assemblyArg, code, "DNListClassesInAssembly",
             Subject::ofAssembly(assemblyArg));
    auto** namespaces = info.namespaces;
    json tree = json::array();
    for (int32_t i = 0; i < info.numNamespaces; ++i) {
        json members = json::array();
        // classNames and classFlags are parallel arrays: index j gives the name and the flags of
        // the same class.
        for (int32_t j = 0; j < namespaces[i]->numClasses; ++j)
            members.push_back({{"name", text(namespaces[i]->classNames[j])},
                               {"flags", namespaces[i]->classFlags[j]},
                               {"kinds", classFlagWords(namespaces[i]->classFlags[j])}});
        tree.push_back({{"namespace", text(namespaces[i]->namespaceName)}, {"classes", members}});
    }
    // The array is freed with its own count, and only after the loops above have copied every name
    // and flag into the tree.
    host.table().DNFreeNamespaceArray(namespaces, info.numNamespaces);
    print(asJson, {{"assembly", text(assembly.get()->assemblyName)}, {"flags", flags}, {"namespaces", tree}},
          [&] {
              for (const auto& ns : tree) {
                  std::cout << ns["namespace"].get<std::string>() << "\n";
                  for (const auto& c : ns["classes"]) {
                      std::string kinds = joined(c["kinds"], ", ");
                      std::cout << "    " << c["name"].get<std::string>()
                                << (kinds.empty() ? "" : "  (" + kinds + ")") << "\n";
                  }
              }
          });
    return 0;
}

int classInfo(const std::string& assemblyArg, const std::string& typeName, const TypeNaming& naming,
              bool asJson) {
    QlnetHost host;
    NamedAssembly assembly(host.table(), assemblyArg);
    QLClassInfo info{};
    std::u16string type = toUtf16(typeName);
    // The error text separates two cases: a type that does not exist in the assembly is reported
    // as a failed search, any other code as a failed description.
    if (int32_t code = host.table().DNGetClassInfo(assembly.get(), type.c_str(), &info))
        fail(code == QL_ERR_TYPE_NOT_FOUND ? "finding " + typeName + " in " + assemblyArg
                                           : "describing " + typeName,
             code, "DNGetClassInfo", Subject::ofType(assemblyArg, typeName, true));
    json document = classJson(info);
    host.table().DNFreeQLClassInfo(&info);
    print(asJson, document, [&] {
        // A successful call can still leave the type name null. That is taken as a generic type
        // definition, and the printer stops before it uses the other fields; with --json the null
        // itself is written.
        if (document["typeName"].is_null()) {
            std::cout << typeName << " is a generic type definition: nothing to describe\n";
            return;
        }
        json bases = json::array(), interfaces = json::array();
        for (const auto& b : document["baseChain"])
            bases.push_back(naming.qualified(b));
        for (const auto& i : document["interfaces"])
            interfaces.push_back(naming.qualified(i));
        std::cout << naming.qualified(document["typeName"]) << (document["interface"] ? "  (interface)" : "")
                  << "\n"
                  << "  assembly:   " << document["assembly"]["name"].get<std::string>() << "\n";
        if (!document["assembly"]["path"].is_null())
            std::cout << "  path:       " << document["assembly"]["path"].get<std::string>() << "\n";
        std::cout << "  base chain: " << (bases.empty() ? "(none)" : joined(bases, " -> "))
                  << "\n  interfaces: " << (interfaces.empty() ? "(none)" : joined(interfaces, ", ")) << "\n";
    });
    return 0;
}

int members(const std::string& assemblyArg, const std::string& typeName, bool all, const TypeNaming& naming,
            bool asJson) {
    QlnetHost host;
    const auto& table = host.table();
    NamedAssembly assembly(table, assemblyArg);
    std::u16string type = toUtf16(typeName);
    json document = {{"type", typeName}};
    // Stays null unless the first constructor record carries enumeration data. Only the
    // constructor pass of the loop below sets it.
    json enumeration = nullptr;
    // One library function serves both listings: its last argument is 0 for constructors and 1 for
    // methods, and the same number picks the JSON key and the wording of an error.
    for (int32_t methods : {0, 1}) {
        QLMethList* list = nullptr;
        if (int32_t code = table.DNListMethodsInClass(assembly.get(), type.c_str(), &list, methods))
            fail(std::string("listing the ") + (methods ? "methods" : "constructors") + " of " + typeName,
                 code, "DNListMethodsInClass", Subject::ofType(assemblyArg, typeName, true));
        json entries = json::array();
        for (int32_t i = 0; i < list->numMethods; ++i) {
            entries.push_back(memberJson(*list->methods[i], list->methods[i]->methodName));
            // A constructor's return record describes the type itself, with its values for an enumeration.
            if (!methods && i == 0) enumeration = enumJson(list->methods[i]->params[0]->typeInfo.enumInfo);
        }
        table.DNFreeQLMethList(list);
        document[methods ? "methods" : "constructors"] = entries;
    }
    QLPropList* props = nullptr;
    if (int32_t code = table.DNListPropsInClass(assembly.get(), type.c_str(), &props))
        fail("listing the properties of " + typeName, code, "DNListPropsInClass",
             Subject::ofType(assemblyArg, typeName, true));
    json properties = json::array();
    for (int32_t i = 0; i < props->numProps; ++i) {
        const QLPropInfo& p = *props->props[i];
        json kinds = json::array();
        // The kinds repeat the flags as words for readers of the JSON; arranged separates fields
        // from properties by the flag itself, not by these words.
        if (p.flags & QL_PROP_READ) kinds.push_back("read");
        if (p.flags & QL_PROP_WRITE) kinds.push_back("write");
        if (p.flags & QL_PROP_FIELD) kinds.push_back("field");
        if (p.flags & QL_PROP_STATIC) kinds.push_back("static");
        properties.push_back({{"name", text(p.propName)},
                              {"flags", p.flags},
                              {"kinds", kinds},
                              {"type", typeJson(p.typeInfo)}});
    }
    table.DNFreeQLPropList(props);
    document["properties"] = properties;
    QLEventList* events = nullptr;
    if (int32_t code = table.DNListEventsInClass(assembly.get(), type.c_str(), &events))
        fail("listing the events of " + typeName, code, "DNListEventsInClass",
             Subject::ofType(assemblyArg, typeName, true));
    json eventEntries = json::array();
    for (int32_t i = 0; i < events->numEvents; ++i)
        eventEntries.push_back(memberJson(*events->events[i], events->events[i]->eventName));
    table.DNFreeQLEventList(events);
    document["events"] = eventEntries;
    // Has to be stored before arranged runs, which looks at it to decide whether value__ is
    // hidden.
    document["enum"] = enumeration;
    document = arranged(document, all);

    print(asJson, document, [&] {
        std::cout << naming.qualified(typeName) << "\n";
        // Prints a heading with the number of entries and then one line for each, made by the
        // function passed in. An empty group still gets its heading, with (0).
        auto section = [](const char* title, const json& entries,
                          const std::function<std::string(const json&)>& line) {
            std::cout << "\n" << title << " (" << entries.size() << ")\n";
            for (const auto& e : entries)
                std::cout << "    " << line(e) << "\n";
        };
        section("constructors", document["constructors"],
                [&](const json& m) { return memberText(m, true, naming); });
        section("methods", document["methods"], [&](const json& m) { return memberText(m, false, naming); });
        // A field's section says it is one; its kinds need not.
        const auto variable = [&](const json& p) {
            json kinds = kept(p["kinds"], [](const json& k) { return k != "field"; });
            return naming.member(p["type"]) + " " + p["name"].get<std::string>() + "  {" +
                   joined(kinds, ", ") + "}";
        };
        // Indexers read as C# declares them, with their name: "Char Chars[Int32 index]".
        const auto indexer = [&](const json& i) {
            std::string out = std::string(i["static"] ? "static " : "") + naming.member(i["type"]) + " " +
                              i["name"].get<std::string>() + "[";
            for (std::size_t p = 0; p < i["parameters"].size(); ++p)
                out += (p ? ", " : "") + paramText(i["parameters"][p], naming);
            return out + "]  {" + joined(i["kinds"], ", ") + "}";
        };
        // Properties and indexers share one heading whose count is the sum of both, so section,
        // which takes a single array, does not fit here. Each group is sorted by itself, with the
        // indexers after the properties.
        std::cout << "\nproperties (" << document["properties"].size() + document["indexers"].size() << ")\n";
        for (const auto& p : document["properties"])
            std::cout << "    " << variable(p) << "\n";
        for (const auto& i : document["indexers"])
            std::cout << "    " << indexer(i) << "\n";
        section("fields", document["fields"], variable);
        section("events", document["events"],
                [&](const json& e) { return "event " + memberText(e, false, naming); });
        if (!enumeration.is_null()) {
            std::cout << "\nenumeration of " << enumeration["underlyingType"].get<std::string>() << "\n";
            for (const auto& item : enumeration["items"])
                std::cout << "    " << item["name"].get<std::string>() << " = "
                          << item["value"].get<int64_t>() << "\n";
        }
    });
    return 0;
}

// Saves an icon handle made by this platform's drawing library as a PNG file.
void savePng(HICON icon, const std::string& file) {
    using FromHicon = int (*)(void*, void**);
    using Save = int (*)(void*, const char16_t*, const QLGuid*, const void*);
    using Dispose = int (*)(void*);
    // RTLD_NOLOAD returns a handle only if the library is already in the process. The icon handle
    // belongs to that loaded copy, so a freshly loaded one would not do. The library may be known
    // under either of two names, hence the second try.
    void* gdiplus = dlopen("libgdiplus.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!gdiplus) gdiplus = dlopen("libgdiplus.so", RTLD_LAZY | RTLD_NOLOAD);
    if (!gdiplus) throw std::runtime_error("the drawing library is not loaded");
    // The functions are found by name at run time, so the compiler cannot check the pointer types
    // declared above; they must match the library's C signatures. GDI+ functions return a status,
    // with zero for success.
    auto fromHicon = reinterpret_cast<FromHicon>(dlsym(gdiplus, "GdipCreateBitmapFromHICON"));
    auto save = reinterpret_cast<Save>(dlsym(gdiplus, "GdipSaveImageToFile"));
    auto dispose = reinterpret_cast<Dispose>(dlsym(gdiplus, "GdipDisposeImage"));
    if (!fromHicon || !save || !dispose)
        throw std::runtime_error("the drawing library lacks its image functions");
    // GdipSaveImageToFile picks the image format by this encoder id and not by the file's
    // extension, so the output is PNG even if the name ends otherwise.
    static const QLGuid kPngEncoder = {
        0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
    void* bitmap = nullptr;
    if (int status = fromHicon(icon, &bitmap))
        throw std::runtime_error("reading the icon failed (" + std::to_string(status) + ")");
    // A relative path is resolved against the current directory here, so the library receives a
    // full one.
    std::u16string path = toUtf16(std::filesystem::absolute(file).string());
    int status = save(bitmap, path.c_str(), &kPngEncoder, nullptr);
    // The bitmap is released before the status is examined, so a failed save does not leave it
    // behind when the exception is thrown.
    dispose(bitmap);
    if (status) throw std::runtime_error("writing " + file + " failed (" + std::to_string(status) + ")");
}

int icon(const std::string& assemblyArg, const std::string& typeName, const std::string& png, bool asJson) {
    QlnetHost host;
    NamedAssembly assembly(host.table(), assemblyArg);
    std::u16string type = toUtf16(typeName);
    HICON handle = nullptr;
    LStrHandle error = nullptr;
    if (int32_t code = host.table().DNGetIconForType(assembly.get(), type.c_str(), &handle, &error))
        throw EntryFailure("DNGetIconForType", code, QlnetHost::takeText(error),
                           Subject::ofType(assemblyArg, typeName, true), "finding the icon of " + typeName);
    // A zero code with a null handle means that the type has no icon, which is not an exception.
    // The file is written before anything is printed, so a failed save leaves no message claiming
    // success.
    if (handle) savePng(handle, png);
    print(asJson,
          {{"type", typeName}, {"icon", handle != nullptr}, {"png", handle ? json(png) : json(nullptr)}},
          [&] {
              if (handle)
                  std::cout << "wrote the toolbox icon of " << typeName << " to " << png << "\n";
              else
                  std::cout << typeName << " has no toolbox icon\n";
          });
    // A type without an icon ends with the failure exit code although a normal answer was printed,
    // so a script can test the code alone.
    return handle ? kExitSuccess : kExitFailure;
}

} // namespace

// Parsing only selects a command: each callback stores an action in `chosen`, and the work is done
// when the caller runs that action. `chosen` is captured by reference and must therefore outlive
// the parsing of `app`.
void addBrowseCommands(CLI::App& app, Action& chosen) {
    struct Options {
        bool json = false;
        std::string assembly, type, png;
        int32_t flags = 0;
        bool all = false, full = false;
    };
    // One set of options serves all the subcommands. It is shared through a pointer because the
    // lambdas outlive this function; the stored action holds its own copy of the pointer and reads
    // the values when it runs, after they have been parsed.
    auto options = std::make_shared<Options>();
    auto withJson = [options](CLI::App* command) {
        command->add_flag("--json", options->json, "print JSON");
    };
    auto withAssembly = [options](CLI::App* command) {
        command
            ->add_option("ASM", options->assembly,
                         "display name (\"System.Xml\") or path of an assembly file")
            ->required();
    };
    auto withFull = [options](CLI::App* command) {
        command->add_flag("--full", options->full,
                          "type names as the runtime writes them (List`1[[System.Int32, mscorlib, ...]])");
    };
    // ASM TYPE, or one word "TYPE, ASM" or TYPE, as the object commands take a class.
    auto withType = [options](CLI::App* command) {
        // Not marked as required, unlike ASM, because type and assembly may come together in one
        // word. splitBrowsingArguments is called on the two values before the command uses them.
        command->add_option("TYPE", options->type, "full type name (\"System.String\")");
    };

    auto* gacCommand = app.add_subcommand("gac", "list the assemblies of the assembly cache");
    withJson(gacCommand);
    gacCommand->callback([&chosen, options] { chosen = [options] { return gac(options->json); }; });

    auto* loadedCommand = app.add_subcommand("loaded", "list the assemblies loaded in the domain");
    withJson(loadedCommand);
    loadedCommand->callback([&chosen, options] { chosen = [options] { return loaded(options->json); }; });

    auto* refsCommand = app.add_subcommand("refs", "list the assemblies an assembly references");
    withAssembly(refsCommand);
    withJson(refsCommand);
    refsCommand->callback(
        [&chosen, options] { chosen = [options] { return refs(options->assembly, options->json); }; });

    auto* classesCommand =
        app.add_subcommand("classes", "the sorted namespace tree of an assembly's classes");
    withAssembly(classesCommand);
    classesCommand->add_option("--flags", options->flags,
                               "only classes with all these flags: 1 creatable, 2 interface, 4 control, "
                               "8 default constructor");
    withJson(classesCommand);
    classesCommand->callback([&chosen, options] {
        chosen = [options] { return classes(options->assembly, options->flags, options->json); };
    });

    auto* classCommand = app.add_subcommand("class", "a class: full name, assembly, base chain, interfaces");
    withAssembly(classCommand);
    withType(classCommand);
    withFull(classCommand);
    withJson(classCommand);
    classCommand->callback([&chosen, options] {
        chosen = [options] {
            // The host made here is a temporary for this one statement and is destroyed at its
            // end; classInfo then creates its own. The members and icon actions follow the same
            // pattern.
            splitBrowsingArguments(QlnetHost().table(), options->assembly, options->type);
            return classInfo(options->assembly, options->type, TypeNaming{options->full}, options->json);
        };
    });

    auto* membersCommand =
        app.add_subcommand("members", "constructors, methods, properties, fields and events, sorted by name");
    withAssembly(membersCommand);
    withType(membersCommand);
    membersCommand->add_flag(
        "--all", options->all,
        "also the accessor methods (get_, set_, add_, remove_) and an enumeration's value__");
    withFull(membersCommand);
    withJson(membersCommand);
    membersCommand->callback([&chosen, options] {
        chosen = [options] {
            splitBrowsingArguments(QlnetHost().table(), options->assembly, options->type);
            return members(options->assembly, options->type, options->all, TypeNaming{options->full},
                           options->json);
        };
    });

    auto* iconCommand = app.add_subcommand("icon", "save a type's toolbox icon as a PNG file");
    withAssembly(iconCommand);
    withType(iconCommand);
    // Required, so the command line is rejected before any runtime work if no output file is
    // named.
    iconCommand->add_option("--png", options->png, "the PNG file to write")->required();
    withJson(iconCommand);
    iconCommand->callback([&chosen, options] {
        chosen = [options] {
            splitBrowsingArguments(QlnetHost().table(), options->assembly, options->type);
            return icon(options->assembly, options->type, options->png, options->json);
        };
    });
}

} // namespace qlnet
