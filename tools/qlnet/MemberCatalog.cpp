/*
 * Asks the library for the members of one class and turns each returned record into plain strings,
 * numbers and vectors. The three list functions share one pattern: call the entry, hand a nonzero
 * code to listingFailed, which does not return, copy the records through typeOf and paramOf, then
 * free the list. No pointer into a list may outlive that free, so even names and enumeration items
 * are copied. The MemberType and Overload methods then turn the copies back into the forms that
 * library calls and messages need.
 */
#include "MemberCatalog.h"

#include "QlnetHost.h"

#include <stdexcept>

namespace qlnet {
namespace {

// A null assembly name or path becomes an empty string, since a u16string cannot be built from
// null; record() later turns an empty path back into null.
MemberType typeOf(const QLTypeInfo& info) {
    MemberType type;
    type.name = toUtf8(info.typeName);
    type.assemblyName = info.assemblyName ? info.assemblyName : u"";
    type.assemblyPath = info.assemblyPath ? info.assemblyPath : u"";
    type.typeFlags = info.flags;
    if (info.enumInfo && (info.flags & QL_TYPE_ENUM)) {
        type.enumUnderlyingType = toUtf8(info.enumInfo->underlyingTypeName);
        for (int32_t i = 0; i < info.enumInfo->numItems; ++i)
            type.enumItems.emplace_back(toUtf8(info.enumInfo->itemNames[i]), info.enumInfo->itemValues[i]);
    }
    return type;
}

MemberType paramOf(const QLParamInfo& info) {
    MemberType type = typeOf(info.typeInfo);
    type.paramName = toUtf8(info.paramName);
    type.paramFlags = info.flags;
    return type;
}

// A listing answers a fixed code without text; the class lookup tells which part of the name failed, and
// the report says it in words.
[[noreturn]] void listingFailed(const QLAppDomainSetup& table, ClassName& cls, const char* entry,
                                const char* what, int32_t code) {
    QLClassInfo info{};
    if (int32_t lookup = table.DNGetClassInfo(cls.assembly(), cls.type(), &info))
        throw EntryFailure("DNGetClassInfo", lookup, {}, Subject::of(Subject::Kind::Type, cls),
                           "finding " + cls.name());
    // The lookup succeeded, so the class itself is fine and the listing's own code is the one to
    // report. The record has to be freed before the throw, which ends the function.
    table.DNFreeQLClassInfo(&info);
    throw EntryFailure(entry, code, {}, Subject::of(Subject::Kind::Type, cls),
                       std::string("listing the ") + what + " of " + cls.name());
}

} // namespace

std::u16string MemberType::lookupName() const {
    return toUtf16(byRef() ? name + "&" : name);
}

// The casts are needed because the record's pointers are not const. The strings must not be
// changed while the record is in use, or its pointers may dangle.
QLAssembly MemberType::record() const {
    return QLAssembly{const_cast<char16_t*>(assemblyName.c_str()),
                      assemblyPath.empty() ? nullptr : const_cast<char16_t*>(assemblyPath.c_str())};
}

std::string Overload::signature() const {
    std::string out = name + "(";
    for (std::size_t i = 0; i < params.size(); ++i)
        out += (i ? ", " : "") + params[i].name + (params[i].byRef() ? "&" : "");
    return out + ")";
}

std::vector<Overload> listOverloads(const QLAppDomainSetup& table, ClassName& cls, bool constructors) {
    QLMethList* list = nullptr;
    if (int32_t code = table.DNListMethodsInClass(cls.assembly(), cls.type(), &list, constructors ? 0 : 1))
        listingFailed(table, cls, "DNListMethodsInClass", constructors ? "constructors" : "methods", code);
    std::vector<Overload> overloads;
    for (int32_t i = 0; i < list->numMethods; ++i) {
        // Entry 0 of params describes the result and the real parameters start at 1: a method
        // taking two arguments has numParams 3 and yields two entries in overload.params.
        const QLMethodInfo& m = *list->methods[i];
        Overload overload{toUtf8(m.methodName), (m.flags & QL_MEMBER_STATIC) != 0, paramOf(*m.params[0]), {}};
        bool nameable = true;
        for (int32_t p = 1; p < m.numParams; ++p) {
            overload.params.push_back(paramOf(*m.params[p]));
            // One unnamed parameter type rules out the whole overload. An unnamed result does not,
            // because the result plays no part in naming an overload.
            nameable = nameable && !overload.params.back().name.empty();
        }
        if (nameable) overloads.push_back(std::move(overload));
    }
    table.DNFreeQLMethList(list);
    return overloads;
}

std::vector<Member> listMembers(const QLAppDomainSetup& table, ClassName& cls) {
    QLPropList* list = nullptr;
    if (int32_t code = table.DNListPropsInClass(cls.assembly(), cls.type(), &list))
        listingFailed(table, cls, "DNListPropsInClass", "properties and fields", code);
    std::vector<Member> members;
    for (int32_t i = 0; i < list->numProps; ++i) {
        const QLPropInfo& p = *list->props[i];
        members.push_back(Member{toUtf8(p.propName), p.flags, typeOf(p.typeInfo)});
    }
    table.DNFreeQLPropList(list);
    return members;
}

// Unlike listOverloads, this keeps an event whose parameters have no type name, so a caller can
// meet empty names in params.
std::vector<Overload> listEvents(const QLAppDomainSetup& table, ClassName& cls) {
    QLEventList* list = nullptr;
    if (int32_t code = table.DNListEventsInClass(cls.assembly(), cls.type(), &list))
        listingFailed(table, cls, "DNListEventsInClass", "events", code);
    std::vector<Overload> events;
    for (int32_t i = 0; i < list->numEvents; ++i) {
        const QLEventInfo& e = *list->events[i];
        Overload event{toUtf8(e.eventName), false, paramOf(*e.params[0]), {}};
        for (int32_t p = 1; p < e.numParams; ++p)
            event.params.push_back(paramOf(*e.params[p]));
        events.push_back(std::move(event));
    }
    table.DNFreeQLEventList(list);
    return events;
}

} // namespace qlnet
