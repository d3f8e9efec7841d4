/*
 * Turns a class as a user writes it into the assembly record and type name that the library's
 * entry points take. The text is split at its top-level comma; when no assembly follows, the type
 * index is searched and mscorlib is the fallback, a path that parse and splitBrowsingArguments
 * share. assemblyAndType works the other way: it joins the two words ASM TYPE into one qualified
 * name once the library has confirmed the pair. A ClassName copies the strings it is given, so it
 * does not depend on the record it was built from.
 */
#include "ClassName.h"

#include "NamedAssembly.h"
#include "QlnetHost.h"
#include "TypeIndex.h"

#include <algorithm>
#include <utility>

namespace qlnet {
namespace {

std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The class an array, pointer or by-reference type is made of, as the index lists it; none for a generic
// type's instance, whose arguments name their own assemblies.
std::optional<std::string> indexedNameOf(std::string type) {
    // Suffixes stack, so one comes off the right end in each pass: "System.Int32[,][]*" loses "*",
    // then "[]", then "[,]", and ends as "System.Int32".
    for (bool stripped = true; stripped;) {
        stripped = false;
        if (!type.empty() && (type.back() == '*' || type.back() == '&')) {
            type.pop_back();
            stripped = true;
        } else if (!type.empty() && type.back() == ']') {
            const auto open = type.rfind('[');
            // Only commas may stand between the brackets, so the first other character after '['
            // has to be the final ']'. In "List`1[[System.Int32, mscorlib]]" an 'S' follows the
            // last '[', nothing is cut, and the bracket that stays makes the answer nullopt.
            if (open != std::string::npos && type.find_first_not_of(",", open + 1) == type.size() - 1) {
                type.erase(open);
                stripped = true;
            }
        }
    }
    if (type.empty() || type.find('[') != std::string::npos) return std::nullopt;
    return type;
}

} // namespace

bool hasClass(const QLAppDomainSetup& table, const std::string& assembly, const std::string& type) {
    try {
        NamedAssembly named(table, assembly);
        std::u16string name = toUtf16(type);
        QLClassInfo info{};
        // A non-zero answer counts as not having the class, whatever its reason.
        if (table.DNGetClassInfo(named.get(), name.c_str(), &info) != 0) return false;
        table.DNFreeQLClassInfo(&info);
        return true;
    } catch (const EntryFailure&) {
        return false; // a file that is not an assembly has no classes
    }
}

std::pair<std::string, std::string> splitQualifiedName(const std::string& written) {
    int depth = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '[') ++depth;
        if (written[i] == ']') --depth;
        if (written[i] == ',' && depth == 0)
            return {trimmed(written.substr(0, i)), trimmed(written.substr(i + 1))};
    }
    return {trimmed(written), {}};
}

std::optional<std::string> assemblyOfClass(const QLAppDomainSetup& table, const std::string& type) {
    // The index answers for mscorlib too: asking the library about a class it lacks costs a traced failure.
    const auto indexed = indexedNameOf(type);
    // Callers take nullopt as leave to fall back to mscorlib, which is where an unqualified
    // generic instance ends up.
    if (!indexed) return std::nullopt;
    std::vector<IndexedClass> found = TypeIndex::current(table).withFullName(*indexed);
    std::vector<std::string> assemblies;
    for (const auto& c : found) {
        // mscorlib wins even when other assemblies have been collected already, so its classes are
        // never reported as ambiguous.
        if (c.assembly == "mscorlib") return c.assembly;
        // An assembly that the index lists twice for one name counts once; otherwise it would look
        // like a choice between two.
        if (std::find(assemblies.begin(), assemblies.end(), c.assembly) == assemblies.end())
            assemblies.push_back(c.assembly);
    }
    if (assemblies.empty()) return std::nullopt;
    if (assemblies.size() == 1) return assemblies.front();
    std::string listed;
    for (const auto& a : assemblies)
        listed += "\n    " + *indexed + ", " + a;
    throw UsageError(type + " is a class of " + std::to_string(assemblies.size()) +
                     " assemblies; name the one you mean:" + listed);
}

std::optional<std::string> assemblyAndType(const QLAppDomainSetup& table, const std::string& first,
                                           const std::string& second) {
    // A leading '$' marks a kept result in the script language, so it cannot be an assembly here.
    if (first.empty() || second.empty() || first[0] == '$') return std::nullopt;
    if (!splitQualifiedName(first).second.empty() || !splitQualifiedName(second).second.empty())
        return std::nullopt;
    if (brokenUtf8(first) || brokenUtf8(second)) return std::nullopt;
    if (!namesAssembly(table, first) || !hasClass(table, first, second)) return std::nullopt;
    // Asked only after the pair has proved to be an assembly and its class, so a first word that
    // is just a class never raises this error.
    if (!TypeIndex::current(table).withFullName(first).empty())
        throw UsageError("'" + first + " " + second + "' is ambiguous: " + first +
                         " is both an assembly and a class; write \"" + second + ", " + first +
                         "\" for the class " + second);
    return second + ", " + first;
}

void splitBrowsingArguments(const QLAppDomainSetup& table, std::string& assembly, std::string& type) {
    // With one word given, `assembly` holds the class as written. Both strings are overwritten
    // only at the end, so an exception leaves them as they were.
    if (!type.empty()) return;
    requireUtf8(assembly, "the class name");
    auto [written, named] = splitQualifiedName(assembly);
    if (written.empty()) throw UsageError("no class name in '" + assembly + "'");
    if (named.empty()) named = assemblyOfClass(table, written).value_or("mscorlib");
    assembly = named;
    type = written;
}

ClassName ClassName::parse(const QLAppDomainSetup& table, const std::string& written) {
    requireUtf8(written, "the class name");
    auto [type, assembly] = splitQualifiedName(written);
    if (type.empty()) throw UsageError("no class name in '" + written + "'");
    const bool namedByUser = !assembly.empty();
    if (!namedByUser) assembly = assemblyOfClass(table, type).value_or("mscorlib");
    NamedAssembly named(table, assembly);
    const QLAssembly* record = named.get();
    // The record's strings are copied while `named` is still alive; a null path becomes an empty
    // one.
    ClassName cls(type, record->assemblyName, record->assemblyPath ? record->assemblyPath : u"");
    cls.m_written = assembly;
    cls.m_named = namedByUser;
    return cls;
}

ClassName ClassName::ofObject(const QLAppDomainSetup& table, int32_t id) {
    QLTypeInfo info{};
    LStrHandle error = nullptr;
    checkEntry("DNGetTypeInfoForObject", table.DNGetTypeInfoForObject(id, &info, &error), error);
    ClassName name(toUtf8(info.typeName), info.assemblyName ? info.assemblyName : u"",
                   info.assemblyPath ? info.assemblyPath : u"");
    // Freed only after the constructor has copied the strings that `info` points to.
    table.DNFreeQLTypeInfo(&info);
    return name;
}

// m_type is converted from m_name, not from the moved-from parameter; this relies on m_name being
// declared before m_type.
ClassName::ClassName(std::string typeName, std::u16string assemblyName, std::u16string assemblyPath)
    : m_name(std::move(typeName)), m_type(toUtf16(m_name)), m_assemblyName(std::move(assemblyName)),
      m_assemblyPath(std::move(assemblyPath)) {}

// The pointers are set anew on each call, so a copied or moved ClassName hands out its own strings
// and not those of its source. An empty path is passed as null.
QLAssembly* ClassName::assembly() {
    m_record.assemblyName = m_assemblyName.data();
    m_record.assemblyPath = m_assemblyPath.empty() ? nullptr : m_assemblyPath.data();
    return &m_record;
}

} // namespace qlnet
