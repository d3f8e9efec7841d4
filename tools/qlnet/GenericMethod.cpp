/*
 * Lists the overloads of a method, and for a name with type arguments in brackets asks .NET
 * reflection for the closed methods, described in the same Overload form. methodOverloads parses
 * the name: a plain one filters the ordinary listing, a generic one goes to genericOverloads,
 * which loads the assembly, resolves the type arguments, finds the definitions of that name and
 * closes those with the right number of type parameters. The reflection steps run through
 * Reflector, which passes objects by id. The ObjectHandle behind an id is kept in scope as long as
 * the id is used.
 */
#include "GenericMethod.h"

#include "ArgumentConverter.h"
#include "ObjectHandle.h"
#include "QlnetHost.h"
#include "ResultPrinter.h"

#include <stdexcept>

namespace qlnet {
namespace {

constexpr int32_t kStaticKind = 1, kInstanceKind = 0;

// Strips blanks only, not tabs; text of nothing but blanks becomes empty.
std::string trimmed(const std::string& text) {
    const auto begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

// One argument of a reflection call: its parameter type (of mscorlib) and its id.
struct Passed {
    // Only the pointer is kept, so the name must outlive the call; the callers pass literals.
    const char16_t* type;
    int32_t id;
};

// Reflection over the entry points: members of mscorlib's reflection classes called on objects by id.
class Reflector {
  public:
    // Keeps a reference to the table, which must outlive the reflector.
    explicit Reflector(const QLAppDomainSetup& table) : m_table(table), m_converter(table) {}

    // A target of 0 makes a static call. The arrays run in parallel with slot 0 for the return
    // value and the arguments from slot 1: two arguments give three slots, and three is the count
    // passed on.
    ObjectHandle call(int32_t target, const char16_t* cls, const char16_t* method, std::vector<Passed> args,
                      const char16_t* returnType) {
        QLAssembly corlib = corlibRecord();
        // Every type named here lives in mscorlib, so all slots point to the one local record.
        std::vector<QLAssembly*> assemblies(args.size() + 1, &corlib);
        std::vector<const char16_t*> types{returnType};
        std::vector<int32_t> flags{0}, data{0};
        for (const Passed& a : args) {
            types.push_back(a.type);
            flags.push_back(QL_PARAM_IN);
            data.push_back(a.id);
        }
        LStrHandle error = nullptr;
        checkEntry("DNInvokeMethod",
                   m_table.DNInvokeMethod(target ? kInstanceKind : kStaticKind, &corlib, cls, target, method,
                                          static_cast<int32_t>(data.size()), assemblies.data(), types.data(),
                                          flags.data(), data.data(), &error),
                   error);
        // Read only after checkEntry has let the call pass; the entry put the result's id into
        // slot 0.
        return ObjectHandle::owned(m_table, data[0]);
    }
    // Instance properties only: the kind is fixed, so the target must be a real object.
    ObjectHandle get(int32_t target, const char16_t* cls, const char16_t* property, const char16_t* type) {
        QLAssembly corlib = corlibRecord();
        int32_t value = 0;
        LStrHandle error = nullptr;
        checkEntry("DNInvokeProperty",
                   m_table.DNInvokeProperty(kInstanceKind, &corlib, cls, target, property, &value, &corlib,
                                            type, 1, &error),
                   error);
        return ObjectHandle::owned(m_table, value);
    }
    // A null property has id 0 and reads as empty text; Type.FullName, for one, is null for a bare
    // type parameter.
    std::string text(int32_t target, const char16_t* cls, const char16_t* property) {
        ObjectHandle value = get(target, cls, property, u"System.String");
        return value.id() ? objectText(m_table, value.id()) : std::string();
    }
    // The Boolean comes back as an object, and .NET writes a true one as "True".
    bool flag(int32_t target, const char16_t* cls, const char16_t* property) {
        ObjectHandle value = get(target, cls, property, u"System.Boolean");
        return objectText(m_table, value.id()) == "True";
    }
    int32_t length(int32_t array) {
        ObjectHandle value = get(array, u"System.Array", u"Length", u"System.Int32");
        return std::stoi(objectText(m_table, value.id()));
    }
    // Arguments travel as ids, so the index is first made into an Int32 object, held until the
    // call is done.
    ObjectHandle element(int32_t array, int32_t index) {
        ObjectHandle at = value(std::to_string(index), "System.Int32");
        return call(array, u"System.Array", u"GetValue", {{u"System.Int32", at.id()}}, u"System.Object");
    }
    // Text made into an object of a type of mscorlib.
    ObjectHandle value(const std::string& text, const std::string& type) {
        return m_converter.convert(Argument::ofText(text),
                                   MemberType{type, u"mscorlib", {}, {}, 0, 0, {}, {}});
    }
    // The return code tells whether the question could be asked, answer holds the reply; a "no" is
    // therefore not an error.
    bool is(int32_t id, const char16_t* type) {
        QLAssembly corlib = corlibRecord();
        int32_t answer = 0;
        LStrHandle error = nullptr;
        checkEntry("DNIsDownCastOK", m_table.DNIsDownCastOK(id, &corlib, type, &answer, &error), error);
        return answer != 0;
    }

    // A parameter or return type as the member listing describes it.
    MemberType typeOf(int32_t type) {
        MemberType described;
        // Declared outside the block because type takes over its id and is used to the end of the
        // method.
        ObjectHandle element;
        // A by-reference type is described by its element type plus a flag: "System.Int32&"
        // becomes System.Int32 with QL_TYPE_BYREF. The later queries must see the element type, or
        // name and enum details would be those of the reference.
        if (flag(type, u"System.Type", u"IsByRef")) {
            described.typeFlags |= QL_TYPE_BYREF;
            element = call(type, u"System.Type", u"GetElementType", {}, u"System.Type");
            type = element.id();
        }
        described.name = text(type, u"System.Type", u"FullName");
        ObjectHandle assembly = get(type, u"System.Type", u"Assembly", u"System.Reflection.Assembly");
        described.assemblyName = toUtf16(text(assembly.id(), u"System.Reflection.Assembly", u"FullName"));
        described.assemblyPath = toUtf16(text(assembly.id(), u"System.Reflection.Assembly", u"Location"));
        if (flag(type, u"System.Type", u"IsInterface")) described.typeFlags |= QL_TYPE_INTERFACE;
        // For an enum the number type beneath it is recorded too, System.Int32 for
        // System.DayOfWeek. Enum.GetUnderlyingType is static, hence the target 0.
        if (flag(type, u"System.Type", u"IsEnum")) {
            described.typeFlags |= QL_TYPE_ENUM;
            ObjectHandle underlying =
                call(0, u"System.Enum", u"GetUnderlyingType", {{u"System.Type", type}}, u"System.Type");
            described.enumUnderlyingType = text(underlying.id(), u"System.Type", u"FullName");
        }
        return described;
    }

  private:
    // The field is a pointer to non-const, hence the cast. The path stays null, so the assembly is
    // given by name alone.
    static QLAssembly corlibRecord() { return QLAssembly{const_cast<char16_t*>(u"mscorlib"), nullptr}; }

    const QLAppDomainSetup& m_table;
    ArgumentConverter m_converter;
};

// The false tells Assembly.GetType not to throw for a missing type: it returns null, which arrives
// here as id 0 and lets the caller look elsewhere.
ObjectHandle typeIn(Reflector& reflect, int32_t assembly, const std::string& name) {
    ObjectHandle text = reflect.value(name, "System.String");
    ObjectHandle no = reflect.value("false", "System.Boolean");
    return reflect.call(assembly, u"System.Reflection.Assembly", u"GetType",
                        {{u"System.String", text.id()}, {u"System.Boolean", no.id()}}, u"System.Type");
}

// Assembly.Load throws when it finds no such assembly, which reaches the caller as an
// EntryFailure.
ObjectHandle loadAssembly(Reflector& reflect, const std::string& name) {
    ObjectHandle text = reflect.value(name, "System.String");
    return reflect.call(0, u"System.Reflection.Assembly", u"Load", {{u"System.String", text.id()}},
                        u"System.Reflection.Assembly");
}

// A type argument written with its assembly is looked up there; by full name alone, in the class's own
// assembly, then in mscorlib. Type.GetType is not used: called through reflection it has no calling assembly
// and says so on standard error.
ObjectHandle resolveTypeArgument(Reflector& reflect, int32_t classAssembly, const std::string& written,
                                 const std::string& method) {
    const auto [typeName, assemblyName] = splitQualifiedName(written);
    ObjectHandle type;
    // Only entry failures are swallowed; type then still has id 0 and ends in the same message as
    // a type that was not found.
    try {
        // The temporary handle of the loaded assembly lives until the end of the statement, so its
        // id holds during the lookup.
        if (!assemblyName.empty()) {
            type = typeIn(reflect, loadAssembly(reflect, assemblyName).id(), typeName);
        } else {
            type = typeIn(reflect, classAssembly, typeName);
            if (type.id() == 0) type = typeIn(reflect, loadAssembly(reflect, "mscorlib").id(), typeName);
        }
    } catch (const EntryFailure&) {
        // The assembly does not load: the type argument does not resolve.
    }
    if (type.id() == 0)
        throw std::runtime_error("the type argument " + written + " of " + method + " does not resolve");
    return type;
}

// The closed method's overload, or none when the type arguments violate the definition's constraints
// (`refusal` then holds the runtime's text).
std::optional<Overload> closedOverload(Reflector& reflect, int32_t definition,
                                       const std::vector<ObjectHandle>& types, const std::string& written,
                                       bool isStatic, std::string& refusal) {
    // The array of the definition's own type parameters serves as the argument array: it already
    // has the right element type and length, and its entries are overwritten one by one. The
    // caller must pass exactly as many types as the definition has parameters, or an index would
    // be out of range or a parameter would stay open.
    ObjectHandle arguments = reflect.call(definition, u"System.Reflection.MethodInfo", u"GetGenericArguments",
                                          {}, u"System.Type[]");
    for (std::size_t i = 0; i < types.size(); ++i) {
        ObjectHandle index = reflect.value(std::to_string(i), "System.Int32");
        // Array.SetValue takes the value first, then the index.
        reflect.call(arguments.id(), u"System.Array", u"SetValue",
                     {{u"System.Object", types[i].id()}, {u"System.Int32", index.id()}}, u"System.Void");
    }
    ObjectHandle closed;
    // MakeGenericMethod throws when a constraint is violated. Only this call is guarded: another
    // definition of the same name may still accept the types, whereas a failure in the steps after
    // it is a real error and passes through.
    try {
        closed = reflect.call(definition, u"System.Reflection.MethodInfo", u"MakeGenericMethod",
                              {{u"System.Type[]", arguments.id()}}, u"System.Reflection.MethodInfo");
    } catch (const EntryFailure& failure) {
        refusal = failure.what();
        return std::nullopt;
    }
    // Named as the user wrote it, brackets included, not by the bare method name.
    Overload overload{written, isStatic, {}, {}};
    ObjectHandle result =
        reflect.get(closed.id(), u"System.Reflection.MethodInfo", u"ReturnType", u"System.Type");
    overload.result = reflect.typeOf(result.id());
    // Asked of the closed method, so the parameter types already have the type arguments filled
    // in.
    ObjectHandle parameters = reflect.call(closed.id(), u"System.Reflection.MethodBase", u"GetParameters", {},
                                           u"System.Reflection.ParameterInfo[]");
    const int32_t count = reflect.length(parameters.id());
    for (int32_t i = 0; i < count; ++i) {
        ObjectHandle parameter = reflect.element(parameters.id(), i);
        ObjectHandle type =
            reflect.get(parameter.id(), u"System.Reflection.ParameterInfo", u"ParameterType", u"System.Type");
        MemberType p = reflect.typeOf(type.id());
        p.paramName = reflect.text(parameter.id(), u"System.Reflection.ParameterInfo", u"Name");
        const bool out = reflect.flag(parameter.id(), u"System.Reflection.ParameterInfo", u"IsOut");
        // The reference decides first: a parameter by value is input whatever IsOut says. By
        // reference, C#'s "out int" gives QL_PARAM_OUT alone, and "ref int" gives both flags.
        p.paramFlags = !p.byRef() ? QL_PARAM_IN : out ? QL_PARAM_OUT : QL_PARAM_IN | QL_PARAM_OUT;
        overload.params.push_back(std::move(p));
    }
    return overload;
}

// Returns at least one overload or throws with the reason. The type arguments are resolved before
// the members are looked at, so one that does not resolve is reported even when the method does
// not exist.
std::vector<Overload> genericOverloads(const QLAppDomainSetup& table, ClassName& cls,
                                       const GenericMethodName& name, const std::string& written,
                                       bool isStatic) {
    Reflector reflect(table);
    const std::string what = (isStatic ? "static method " : "method ") + cls.name() + "." + name.base;
    const QLAssembly* record = cls.assembly();
    // The assembly is loaded the way the class names it: by path with LoadFrom, otherwise by name
    // with Load.
    const bool byPath = record->assemblyPath != nullptr;
    ObjectHandle location =
        reflect.value(toUtf8(byPath ? record->assemblyPath : record->assemblyName), "System.String");
    ObjectHandle assembly = reflect.call(0, u"System.Reflection.Assembly", byPath ? u"LoadFrom" : u"Load",
                                         {{u"System.String", location.id()}}, u"System.Reflection.Assembly");
    ObjectHandle typeName = reflect.value(cls.name(), "System.String");
    // Here GetType is told to throw, unlike in typeIn: without the class nothing can go on, and
    // the runtime's text says why.
    ObjectHandle yes = reflect.value("true", "System.Boolean");
    ObjectHandle type =
        reflect.call(assembly.id(), u"System.Reflection.Assembly", u"GetType",
                     {{u"System.String", typeName.id()}, {u"System.Boolean", yes.id()}}, u"System.Type");
    // Resolved once and used for each definition; the vector keeps the handles alive through all
    // of them.
    std::vector<ObjectHandle> typeArguments;
    for (const auto& argument : name.typeArguments)
        typeArguments.push_back(resolveTypeArgument(reflect, assembly.id(), argument, what));

    // GetMember finds members by name whatever their kind, static and instance alike, so the loop
    // below has to sort them out.
    ObjectHandle baseName = reflect.value(name.base, "System.String");
    ObjectHandle members =
        reflect.call(type.id(), u"System.Type", u"GetMember", {{u"System.String", baseName.id()}},
                     u"System.Reflection.MemberInfo[]");
    std::vector<Overload> overloads;
    // The type parameter count of each generic definition that passes the filter, also of those
    // that do not fit; the messages at the end depend on it.
    std::vector<int32_t> arities;
    std::string refusal;
    const int32_t count = reflect.length(members.id());
    for (int32_t i = 0; i < count; ++i) {
        ObjectHandle member = reflect.element(members.id(), i);
        // The order matters: the two properties belong to MethodBase, and a field or property of
        // the same name does not have them, so the type test must come first.
        if (!reflect.is(member.id(), u"System.Reflection.MethodInfo") ||
            !reflect.flag(member.id(), u"System.Reflection.MethodBase", u"IsGenericMethodDefinition") ||
            reflect.flag(member.id(), u"System.Reflection.MethodBase", u"IsStatic") != isStatic)
            continue;
        ObjectHandle parameters = reflect.call(member.id(), u"System.Reflection.MethodInfo",
                                               u"GetGenericArguments", {}, u"System.Type[]");
        const int32_t arity = reflect.length(parameters.id());
        arities.push_back(arity);
        // Keeps closedOverload's precondition that the counts agree.
        if (arity != static_cast<int32_t>(typeArguments.size())) continue;
        if (auto closed = closedOverload(reflect, member.id(), typeArguments, written, isStatic, refusal))
            overloads.push_back(std::move(*closed));
    }
    // One closed overload is enough; a refusal by another definition is then dropped. Otherwise
    // the messages go from no generic method at all, through violated constraints, to a wrong
    // number of type arguments.
    if (!overloads.empty()) return overloads;
    if (arities.empty()) throw std::runtime_error("there is no generic " + what);
    if (!refusal.empty())
        throw std::runtime_error(what + " does not take the type arguments of " + written + ": " + refusal);
    // Counts of 1 and 2 with three arguments given read "takes 1 or 2 type arguments, not 3".
    std::string counts;
    for (int32_t a : arities)
        counts += (counts.empty() ? "" : " or ") + std::to_string(a);
    const bool one = arities.size() == 1 && arities[0] == 1;
    throw std::runtime_error("the generic " + what + " takes " + counts +
                             (one ? " type argument" : " type arguments") + ", not " +
                             std::to_string(typeArguments.size()));
}

} // namespace

// No brackets means an ordinary method and gives nullopt; brackets that are malformed throw
// instead, so a typing error is not taken for a plain name.
std::optional<GenericMethodName> GenericMethodName::parse(const std::string& written) {
    const auto open = written.find('[');
    if (open == std::string::npos) {
        if (written.find(']') != std::string::npos)
            throw std::runtime_error("the brackets of " + written + " do not match");
        return std::nullopt;
    }
    GenericMethodName name{trimmed(written.substr(0, open)), {}};
    if (name.base.empty()) throw std::runtime_error("no method name before the brackets of " + written);
    // Commas split only at depth 1; deeper ones belong to an argument. "Map[System.Int32,[My.Type,
    // MyLib]]" gives "System.Int32" and, with its own brackets taken off, "My.Type, MyLib".
    int depth = 0;
    std::size_t start = open + 1, close = std::string::npos;
    // Starts on the opening bracket itself, which brings the depth to 1. The bracket that returns
    // it to 0 sets close, cuts off the last argument and ends the loop.
    for (std::size_t i = open; i < written.size() && close == std::string::npos; ++i) {
        const char c = written[i];
        if (c == '[') ++depth;
        if (c == ']' && --depth == 0) close = i;
        if ((c == ',' && depth == 1) || close == i) {
            std::string argument = trimmed(written.substr(start, i - start));
            // Only brackets around the whole argument go; those of a generic type such as
            // "List`1[[X]]" follow its name and stay.
            if (argument.size() >= 2 && argument.front() == '[' && argument.back() == ']')
                argument = trimmed(argument.substr(1, argument.size() - 2));
            // Reached by "M[]" as well as by "M[A,]".
            if (argument.empty()) throw std::runtime_error("an empty type argument in " + written);
            name.typeArguments.push_back(argument);
            start = i + 1;
        }
    }
    // Must precede the next check: npos + 1 wraps to 0, and the whole text would count as
    // trailing.
    if (close == std::string::npos) throw std::runtime_error("the brackets of " + written + " do not match");
    if (!trimmed(written.substr(close + 1)).empty())
        throw std::runtime_error("text after the type arguments of " + written);
    return name;
}

// For a plain name that matches nothing the result is empty and the caller has to deal with it;
// the generic path throws instead.
std::vector<Overload> methodOverloads(const QLAppDomainSetup& table, ClassName& cls,
                                      const std::string& method, bool isStatic) {
    if (auto generic = GenericMethodName::parse(method))
        return genericOverloads(table, cls, *generic, method, isStatic);
    std::vector<Overload> kept;
    // The name must match exactly, letter case included, and static and instance methods are kept
    // apart.
    for (auto& o : listOverloads(table, cls, false))
        if (o.name == method && o.isStatic == isStatic) kept.push_back(std::move(o));
    return kept;
}

} // namespace qlnet
