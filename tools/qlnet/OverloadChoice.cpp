/*
 * Narrows a member's overloads to those with as many parameters as there are arguments, then takes
 * the one whose parameter types are spelled out by the user, or else the one with the lowest sum
 * of conversion costs from the ArgumentConverter. The result is a reference into the candidates
 * vector, so that vector must outlive its use. A choice that cannot be made is thrown as
 * std::runtime_error, and the texts about overloads list signatures to choose from.
 */
#include "OverloadChoice.h"

#include "ClassName.h"

#include <limits>
#include <stdexcept>

namespace qlnet {
namespace {

// The comparison is exact and case-sensitive. A by-reference System.Int32 answers to
// "System.Int32&" and "Int32&" but not to "Int32", which keeps it apart from a by-value overload.
bool namesType(const std::string& written, const MemberType& type) {
    const std::string full = type.name + (type.byRef() ? "&" : "");
    const auto dot = type.name.rfind('.');
    const std::string simple =
        (dot == std::string::npos ? type.name : type.name.substr(dot + 1)) + (type.byRef() ? "&" : "");
    return written == full || written == simple;
}

std::string listOf(const std::vector<Argument>& arguments) {
    std::string out;
    for (const auto& a : arguments)
        out += (out.empty() ? "" : ", ") + a.text;
    return "(" + out + ")";
}

std::string signatures(const std::vector<const Overload*>& overloads) {
    std::string out;
    for (const Overload* o : overloads)
        out += "\n    " + o->signature();
    return out;
}

// The caller has already made types, arguments and each overload's params equal in length, so one
// index serves all three. The cost serves here just as a yes or no: the first overload that
// matches by name is final, and an argument it cannot take throws instead of moving on to another.
const Overload& chosenByTypes(const std::vector<const Overload*>& sameCount, const std::string& what,
                              const std::vector<Argument>& arguments, const std::vector<std::string>& types,
                              ArgumentConverter& converter) {
    for (const Overload* o : sameCount) {
        bool named = true;
        for (std::size_t i = 0; i < types.size() && named; ++i)
            named = namesType(types[i], o->params[i]);
        if (!named) continue;
        for (std::size_t i = 0; i < arguments.size(); ++i)
            if (!converter.cost(arguments[i], o->params[i]))
                throw std::runtime_error("'" + arguments[i].text + "' cannot be passed as " +
                                         o->params[i].name);
        return *o;
    }
    std::string written;
    for (const auto& t : types)
        written += (written.empty() ? "" : ",") + t;
    throw std::runtime_error(what + " has no overload with the parameter types " + written + ":" +
                             signatures(sameCount));
}

} // namespace

std::vector<std::string> splitTypeList(const std::string& list) {
    std::vector<std::string> types;
    if (list.empty()) return types;
    int depth = 0;
    std::size_t start = 0;
    // Runs one step past the end so that the last piece is pushed by the same branch as the
    // others. "A[B,C],D" gives "A[B,C]" and "D", since depth is 1 at the first comma.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '[') ++depth;
        if (i < list.size() && list[i] == ']') --depth;
        if (i == list.size() || (list[i] == ',' && depth == 0)) {
            types.push_back(splitQualifiedName(list.substr(start, i - start)).first);
            start = i + 1;
        }
    }
    return types;
}

const Overload& chooseOverload(const std::vector<Overload>& candidates, const std::string& what,
                               const std::vector<Argument>& arguments,
                               const std::optional<std::vector<std::string>>& types,
                               ArgumentConverter& converter) {
    if (candidates.empty()) throw std::runtime_error("there is no " + what);
    if (types && types->size() != arguments.size())
        throw std::runtime_error("--types names " + std::to_string(types->size()) + " types for " +
                                 std::to_string(arguments.size()) + " arguments");
    // From here on params and arguments have the same length, which the indexing below and in
    // chosenByTypes relies on.
    std::vector<const Overload*> sameCount;
    for (const auto& o : candidates)
        if (o.params.size() == arguments.size()) sameCount.push_back(&o);
    if (sameCount.empty()) {
        std::vector<const Overload*> all;
        for (const auto& o : candidates)
            all.push_back(&o);
        throw std::runtime_error(what + " takes no " + std::to_string(arguments.size()) +
                                 " arguments; its overloads are:" + signatures(all));
    }
    if (types) return chosenByTypes(sameCount, what, arguments, *types, converter);

    const Overload* best = nullptr;
    // The maximum int stands for "does not fit" as well as for "nothing found yet". As the
    // comparison is strict, an overload that does not fit can't win, and best stays null if none
    // fits. Costs 1 and 2 total 3 and lose to 0 and 2; without arguments the total is 0 and the
    // first overload wins.
    int bestCost = std::numeric_limits<int>::max();
    for (const Overload* o : sameCount) {
        int total = 0;
        for (std::size_t i = 0; i < arguments.size() && total != std::numeric_limits<int>::max(); ++i) {
            auto c = converter.cost(arguments[i], o->params[i]);
            total = c ? total + *c : std::numeric_limits<int>::max();
        }
        // The first in the listing wins a tie.
        if (total < bestCost) {
            best = o;
            bestCost = total;
        }
    }
    if (!best)
        throw std::runtime_error("no overload of " + what + " takes " + listOf(arguments) +
                                 "; its overloads with " + std::to_string(arguments.size()) +
                                 " parameters are:" + signatures(sameCount));
    return *best;
}

} // namespace qlnet
