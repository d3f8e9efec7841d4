/*
 * Carries out one object command against the library: finds the class, picks the member, converts
 * the arguments to objects, calls the entry and wraps the ids that come back. Objects travel as
 * integer ids, and ObjectHandle decides who closes each one, so the order of conversion, call and
 * takeOuts matters. An entry's failure leaves through checkEntry, and the handles made so far are
 * then closed by their destructors. Chosen overloads and members are references into local lists,
 * which must stay alive until the call is over.
 */
#include "ObjectSession.h"

#include "OverloadChoice.h"
#include "QlnetHost.h"
#include "SubjectSearch.h"

namespace qlnet {
namespace {

const int32_t kStaticKind = QL_INVOKE_STATIC, kInstanceKind = QL_INVOKE_INSTANCE;

int32_t kindOf(const Target& target) {
    return target.isStatic() ? kStaticKind : kInstanceKind;
}

// Matches the name exactly, with case, and keeps only static or only instance methods. The list is
// taken by value, so its entries can be moved out while the caller keeps its own.
std::vector<Overload> named(std::vector<Overload> all, const std::string& name, bool isStatic) {
    std::vector<Overload> kept;
    for (auto& o : all)
        if (o.name == name && o.isStatic == isStatic) kept.push_back(std::move(o));
    return kept;
}

// After a successful call every parameter with the out bit holds a new handle; the incoming one, when one
// was passed (not for an out-only parameter), has been released by the library.
std::vector<Value> takeOuts(const QLAppDomainSetup& table, const Overload& overload,
                            std::vector<ObjectHandle>& handles, const std::vector<int32_t>& data,
                            std::size_t first) {
    // Needs one handle per parameter. The argument first is where the parameters begin in data: 0
    // for a constructor, whose array holds parameters alone, and 1 for a method, whose entry 0 is
    // the result.
    std::vector<Value> outs;
    for (std::size_t i = 0; i < overload.params.size(); ++i) {
        const MemberType& p = overload.params[i];
        if (!(p.paramFlags & QL_PARAM_OUT)) continue;
        // Giving the old id up keeps the handle's destructor from closing an id the library has
        // already released. The result also tells whether anything was passed: an id of 0 means
        // nothing was.
        const bool passed = handles[i].release() != 0;
        outs.push_back(Value{p.paramName, p.name, ObjectHandle::owned(table, data[first + i]),
                             static_cast<int>(i), passed});
    }
    return outs;
}

// The parallel arrays of DNInvokeMethod: entry 0 the return slot, then the parameters in order.
class InvokeArrays {
  public:
    InvokeArrays(const Overload& overload, const std::vector<ObjectHandle>& handles) {
        add(overload.result, 0);
        for (std::size_t i = 0; i < overload.params.size(); ++i)
            add(overload.params[i], handles[i].id());
        // Pointers are taken only once all entries are added, because a growing vector moves its
        // elements and would leave earlier pointers dangling. The records also point into the
        // overload's own strings, so the overload must outlive this object.
        for (std::size_t i = 0; i < m_names.size(); ++i) {
            m_recordPointers.push_back(&m_records[i]);
            m_namePointers.push_back(m_names[i].c_str());
        }
    }
    int32_t count() const { return static_cast<int32_t>(m_data.size()); }
    QLAssembly** assemblies() { return m_recordPointers.data(); }
    const char16_t** names() { return m_namePointers.data(); }
    int32_t* flags() { return m_flags.data(); }
    // The library writes its results into this array: afterwards entry 0 is the returned object's
    // id, and out parameters have their new ids in place.
    int32_t* data() { return m_data.data(); }
    const std::vector<int32_t>& handleValues() const { return m_data; }

  private:
    // The substitute type is static because record() points into it. Only the name and assembly
    // are substituted; the flags are still those of the real type.
    void add(const MemberType& type, int32_t handle) {
        // The return slot's type is looked up but not matched: an unnamed one may stand as Object.
        static const MemberType object{"System.Object", u"mscorlib", {}, {}, 0, 0, {}, {}};
        const MemberType& named = type.name.empty() ? object : type;
        m_names.push_back(named.lookupName());
        m_records.push_back(named.record());
        m_flags.push_back(type.paramFlags);
        m_data.push_back(handle);
    }
    std::vector<std::u16string> m_names;
    std::vector<QLAssembly> m_records;
    std::vector<QLAssembly*> m_recordPointers;
    std::vector<const char16_t*> m_namePointers;
    std::vector<int32_t> m_flags, m_data;
};

// .NET text is Unicode: a byte that is not UTF-8 would silently become another character.
void requireUnicode(const std::vector<Argument>& arguments) {
    // Numbers the arguments from 1 in the message, as a person counts them.
    for (std::size_t i = 0; i < arguments.size(); ++i)
        if (arguments[i].kind == Argument::Kind::Text)
            requireUtf8(arguments[i].text, "argument " + std::to_string(i + 1));
}

} // namespace

Outcome ObjectSession::perform(const ObjectCommand& command) {
    using Verb = ObjectCommand::Verb;
    switch (command.verb) {
    case Verb::New:
        return create(command.qualifiedName, command.arguments, command.types);
    case Verb::Call:
        return call(command.target, command.member, command.arguments, command.types);
    case Verb::Get:
        return get(command.target, command.member);
    case Verb::Set:
        // Set has no result of its own, so it leaves the switch and returns a System.Void value
        // with an empty handle. A set command without an argument makes at(0) throw.
        break;
    }
    set(command.target, command.member, command.arguments.at(0));
    return Outcome{Value{{}, "System.Void", {}}, {}};
}

std::string ObjectSession::typeOf(int32_t id) {
    return ClassName::ofObject(m_table, id).name();
}

// A static target is found by its written name, an object by its id, so members are looked up on
// the class the library reports for that object.
ClassName ObjectSession::classOf(const Target& target) {
    return target.isStatic() ? ClassName::parse(m_table, target.qualifiedName)
                             : ClassName::ofObject(m_table, target.object);
}

std::vector<ObjectHandle> ObjectSession::convertAll(const std::vector<Argument>& arguments,
                                                    const Overload& overload) {
    // The overload must have at least as many parameters as there are arguments. If one conversion
    // throws, the handles already in the vector are closed as it goes.
    std::vector<ObjectHandle> handles;
    for (std::size_t i = 0; i < arguments.size(); ++i)
        handles.push_back(m_converter.convert(arguments[i], overload.params[i]));
    return handles;
}

Outcome ObjectSession::create(const std::string& qualifiedName, const std::vector<Argument>& arguments,
                              const std::optional<std::vector<std::string>>& types) {
    requireUnicode(arguments);
    ClassName cls = ClassName::parse(m_table, qualifiedName);
    // The list needs a name of its own because chosen refers into it.
    const std::vector<Overload> constructors = listOverloads(m_table, cls, true);
    const Overload& chosen =
        chooseOverload(constructors, "constructor of " + cls.name(), arguments, types, m_converter);
    std::vector<ObjectHandle> handles = convertAll(arguments, chosen);
    std::vector<int32_t> flags, data;
    for (std::size_t i = 0; i < handles.size(); ++i) {
        flags.push_back(chosen.params[i].paramFlags);
        data.push_back(handles[i].id());
    }
    int32_t instance = 0;
    LStrHandle error = nullptr;
    checkEntry("DNCreateInstanceInDomain",
               m_table.DNCreateInstanceInDomain(0, cls.assembly(), cls.type(),
                                                static_cast<int32_t>(data.size()), flags.data(), data.data(),
                                                &instance, &error),
               error);
    // The new object gets an owner before the out parameters are collected, so it is closed if
    // anything after this throws.
    Outcome outcome{Value{{}, cls.name(), ObjectHandle::owned(m_table, instance)}, {}};
    outcome.outs = takeOuts(m_table, chosen, handles, data, 0);
    return outcome;
}

Outcome ObjectSession::call(const Target& target, const std::string& method,
                            const std::vector<Argument>& arguments,
                            const std::optional<std::vector<std::string>>& types) {
    requireUtf8(method, "the method name");
    requireUnicode(arguments);
    ClassName cls = classOf(target);
    const std::vector<Overload> all = listOverloads(m_table, cls, false);
    // The full list is kept beside the filtered one because the error below searches it for
    // similar names and for the same name of the other kind.
    const std::vector<Overload> overloads = named(all, method, target.isStatic());
    const std::string what =
        std::string(target.isStatic() ? "static " : "") + "method " + cls.name() + "." + method;
    if (overloads.empty()) {
        std::vector<std::string> names;
        bool otherKind = false;
        for (const auto& o : all) {
            if (o.isStatic == target.isStatic()) names.push_back(o.name);
            otherKind = otherKind || (o.name == method && o.isStatic != target.isStatic());
        }
        // Suggestions come only from methods of the kind asked for. An exact match of the other
        // kind replaces them, since it explains the failure better: asking for ToUpper on the
        // class System.String says that it is an instance method.
        std::string hint = nearestMember(method, names);
        if (otherKind)
            hint = method + (target.isStatic() ? " is an instance method: call it on an object (in qlnet run)"
                                               : " is a static method: call it on the class");
        throw std::runtime_error("there is no " + what + (hint.empty() ? "" : "; " + hint));
    }
    const Overload& chosen = chooseOverload(overloads, what, arguments, types, m_converter);
    std::vector<ObjectHandle> handles = convertAll(arguments, chosen);

    // Built after conversion, because it copies the ids out of the handles. The handles keep
    // ownership until takeOuts.
    InvokeArrays arrays(chosen, handles);
    std::u16string methodName = toUtf16(method);
    LStrHandle error = nullptr;
    checkEntry("DNInvokeMethod",
               m_table.DNInvokeMethod(kindOf(target), cls.assembly(), cls.type(), target.object,
                                      methodName.c_str(), arrays.count(), arrays.assemblies(), arrays.names(),
                                      arrays.flags(), arrays.data(), &error),
               error);
    // Entry 0 started as 0 and now holds the result's id. If it is still 0, the handle has nothing
    // to close.
    Outcome outcome{Value{{}, chosen.result.name, ObjectHandle::owned(m_table, arrays.data()[0])}, {}};
    outcome.outs = takeOuts(m_table, chosen, handles, arrays.handleValues(), 1);
    return outcome;
}

// Returns a reference into members, so the caller's list must outlive it.
const Member& ObjectSession::memberOf(const std::vector<Member>& members, const Target& target,
                                      const std::string& cls, const std::string& name) {
    const Member* field = nullptr;
    for (const auto& m : members) {
        if (m.name != name || m.isStatic() != target.isStatic()) continue;
        // A property wins over a field of the same name wherever it stands in the list, so a field
        // is only remembered until the loop ends. Among fields the first one wins.
        if (!m.isField()) return m;
        if (!field) field = &m;
    }
    if (!field) {
        std::vector<std::string> names;
        bool otherKind = false;
        for (const auto& m : members) {
            if (m.isStatic() == target.isStatic()) names.push_back(m.name);
            otherKind = otherKind || (m.name == name && m.isStatic() != target.isStatic());
        }
        std::string hint = nearestMember(name, names);
        if (otherKind)
            hint = name + (target.isStatic() ? " belongs to each object: use one (in qlnet run)"
                                             : " is static: use the class");
        throw std::runtime_error(cls + " has no " + (target.isStatic() ? "static " : "") +
                                 "property or field " + name + (hint.empty() ? "" : "; " + hint));
    }
    return *field;
}

Outcome ObjectSession::get(const Target& target, const std::string& member) {
    requireUtf8(member, "the member name");
    ClassName cls = classOf(target);
    const std::vector<Member> members = listMembers(m_table, cls);
    const Member& m = memberOf(members, target, cls.name(), member);
    // The entries take raw pointers, so the converted names need locals that last through the
    // call. The type record points into the member's strings in the same way.
    std::u16string name = toUtf16(member), typeName = m.type.lookupName();
    QLAssembly typeRecord = m.type.record();
    int32_t slot = 0;
    LStrHandle error = nullptr;
    // Fields and properties have separate entries, and only the property entry is told the
    // member's type. The 1 before the error argument selects reading; set passes 0 there.
    if (m.isField())
        checkEntry("DNGetSetField",
                   m_table.DNGetSetField(kindOf(target), cls.assembly(), cls.type(), target.object,
                                         name.c_str(), &slot, 1, &error),
                   error);
    else
        checkEntry("DNInvokeProperty",
                   m_table.DNInvokeProperty(kindOf(target), cls.assembly(), cls.type(), target.object,
                                            name.c_str(), &slot, &typeRecord, typeName.c_str(), 1, &error),
                   error);
    return Outcome{Value{{}, m.type.name, ObjectHandle::owned(m_table, slot)}, {}};
}

void ObjectSession::set(const Target& target, const std::string& member, const Argument& value) {
    requireUtf8(member, "the member name");
    // The value is checked as a list of one, so a message about bad bytes calls it argument 1.
    requireUnicode({value});
    ClassName cls = classOf(target);
    const std::vector<Member> members = listMembers(m_table, cls);
    const Member& m = memberOf(members, target, cls.name(), member);
    // Tests the conversion before making an object, so that the message can name both the text and
    // the member it does not fit.
    if (!m_converter.cost(value, m.type))
        throw std::runtime_error("'" + value.text + "' cannot be stored in " + m.type.name + " " +
                                 cls.name() + "." + member);
    // Unlike the handles of out parameters, this one is not given up after the call: if it owns
    // its id, it closes it on return, whether the write worked or threw.
    ObjectHandle handle = m_converter.convert(value, m.type);
    std::u16string name = toUtf16(member), typeName = m.type.lookupName();
    QLAssembly typeRecord = m.type.record();
    int32_t slot = handle.id();
    LStrHandle error = nullptr;
    if (m.isField())
        checkEntry("DNGetSetField",
                   m_table.DNGetSetField(kindOf(target), cls.assembly(), cls.type(), target.object,
                                         name.c_str(), &slot, 0, &error),
                   error);
    else
        checkEntry("DNInvokeProperty",
                   m_table.DNInvokeProperty(kindOf(target), cls.assembly(), cls.type(), target.object,
                                            name.c_str(), &slot, &typeRecord, typeName.c_str(), 0, &error),
                   error);
}

} // namespace qlnet
