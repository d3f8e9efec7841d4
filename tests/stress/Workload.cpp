/*
 * Runs steps of entry calls against one domain and compares each answer with what the host side
 * expects. run picks the step; a typical step converts its arguments to ids, makes the call,
 * closes the argument ids, takes the result back and reports a mismatch through fail. Several
 * steps share one counter object, which ensureCounter makes on first need, and m_value mirrors the
 * sum it should hold. The events step also sets the fields that onEvent compares with the delivery
 * while Raise is running. Reports go to a Failures object that other threads may use at the same
 * time and that must outlive the workload.
 */
#include "Workload.h"

namespace qltest::stress {
namespace {

constexpr std::size_t kFirstFailures = 20;

std::string text(std::int64_t value) {
    return std::to_string(value);
}

} // namespace

// fetch_add returns the count before this failure, so numbers 0 to 19 are stored and the 21st
// failure returns here without taking the lock. The count itself keeps rising.
void Failures::add(const std::string& what) {
    if (m_count.fetch_add(1) >= static_cast<std::int64_t>(kFirstFailures)) return;
    std::lock_guard hold(m_lock);
    m_first.push_back(what);
}

// Each message starts on a new line, so the result can be appended to a heading; it is empty when
// nothing was stored.
std::string Failures::first() const {
    std::lock_guard hold(m_lock);
    std::string all;
    for (const std::string& f : m_first)
        all += "\n  " + f;
    return all;
}

// The random seed is fixed by domain and index, so a workload draws the same sequence in every
// run. Domain 2 with index 3 gets seed 2003 and VI reference 0x102003. That reference is only a
// distinct number here and is not dereferenced.
Workload::Workload(const Domain& domain, int index, Failures& failures)
    : m_caller(domain), m_index(index), m_failures(failures),
      m_random(static_cast<std::uint32_t>(domain.number * 1000 + index)),
      m_vi(reinterpret_cast<void*>(static_cast<std::intptr_t>(0x100000 + domain.number * 0x1000 + index))) {
    // Registered in the body, when all members are initialised, because the handler receives this
    // object.
    if (QLRTRegisterEventVI(m_vi, 0, &Workload::onEvent, this) != 0)
        m_failures.add("the host did not take the event handler of workload " + text(index));
}

// The host registration holds a pointer to this object, so it has to go before the members do.
Workload::~Workload() {
    if (m_counter != 0 && m_caller.close(m_counter) != 0) fail(Create, "closing its own counter failed");
    QLRTUnregisterEventVI(m_vi);
}

// The names follow the order of Step, and a new step needs its name at the same position. kSteps
// has none and must not be passed.
const char* Workload::nameOf(Step step) {
    static const char* const kNames[] = {"create",  "call",       "static call", "property", "field",
                                         "convert", "type query", "events",      "throw",    "stale id"};
    return kNames[step];
}

// A call leaves its argument ids live, so the step that made them closes them here, whether the
// call succeeded or not.
void Workload::release(Step step, std::int32_t id) {
    if (const std::int32_t code = m_caller.close(id); code != 0)
        fail(step, "closing an argument answered " + text(code));
}

// The call number is the count at the time of the report, so the call that went wrong is that one
// or a slightly earlier one.
void Workload::fail(Step step, const std::string& what) {
    m_failures.add("domain " + text(m_caller.domain().number) + ", workload " + text(m_index) + ", call " +
                   text(m_caller.calls()) + ", " + nameOf(step) + ": " + what);
}

// The limit applies to the total since construction: with 60 calls already made, runMixed(100)
// adds about 40. The last step is finished, so the total can pass the limit.
void Workload::runMixed(std::int64_t calls) {
    while (m_caller.calls() < calls)
        run(static_cast<Step>(m_random() % kSteps));
}

void Workload::runCycle() {
    // Convert is left out because run would take only one family; the loop below covers them all.
    for (int step = 0; step < kSteps; ++step)
        if (step != Convert) run(static_cast<Step>(step));
    for (std::size_t family = 0; family < families().size(); ++family)
        convert(family);
}

void Workload::run(Step step) {
    // A new number for each step makes labels, event texts and exception texts differ from those
    // of the step before, so a left-over value shows up as a mismatch.
    ++m_seed;
    switch (step) {
    case Create:
        return create();
    case Call:
        return call();
    case StaticCall:
        return staticCall();
    case Property:
        return property();
    case Field:
        return field();
    case Convert:
        // Takes the families in turn rather than at random, so a long mix reaches each of them
        // equally often.
        return convert(m_family++ % families().size());
    case TypeQuery:
        return typeQuery();
    case Events:
        return events();
    case Throw:
        return raiseThrows();
    case StaleId:
        return staleId();
    case kSteps:
        break;
    }
}

// Returns false after reporting the failure, and the step then ends early. A later step tries
// again if m_counter is still 0.
bool Workload::ensureCounter() {
    if (m_counter != 0) return true;
    std::vector<std::int32_t> none;
    const Reply reply = m_caller.create(none, m_counter);
    if (reply.code != 0 || m_counter == 0) {
        fail(Create, "its own counter: " + describe(reply));
        return false;
    }
    // Add is checked against this value, so a counter made without arguments has to start at 0.
    m_value = 0;
    return true;
}

// Uses a separate instance, so the shared counter and m_value are not touched.
void Workload::create() {
    const auto start = static_cast<std::int32_t>(m_random() % 100000);
    std::vector<std::int32_t> ids{m_caller.intId(start)};
    std::int32_t instance = 0;
    const Reply reply = m_caller.create(ids, instance);
    if (reply.code != 0 || instance == 0) return fail(Create, describe(reply));
    std::int32_t value = 0;
    const Reply read = m_caller.field(instance, u"Value", value, true);
    const auto got = read.code == 0 ? m_caller.takeInt(value) : std::nullopt;
    // An empty optional differs from every number, so a failed read or conversion is reported by
    // the same test as a wrong value.
    if (got != start)
        fail(Create, "Value " + (got ? text(*got) : describe(read)) + ", expected " + text(start));
    if (m_caller.close(instance) != 0) fail(Create, "closing the instance failed");
    release(Create, ids[0]);
}

void Workload::call() {
    if (!ensureCounter()) return;
    const auto amount = static_cast<std::int32_t>(m_random() % 1000);
    std::vector<Arg> args{{&mscorlib(), u"System.Int32"},
                          {&mscorlib(), u"System.Int32", m_caller.intId(amount)}};
    const Reply reply = m_caller.invoke(m_counter, u"Add", args);
    release(Call, args[1].id);
    if (reply.code != 0) return fail(Call, describe(reply));
    // Raised only after Add succeeded, to keep the mirror in line with the object. With m_value at
    // 40 and an amount of 7, Add must give 47.
    m_value += amount;
    const auto got = m_caller.takeInt(args[0].id);
    if (got != m_value)
        fail(Call, "Add gave " + (got ? text(*got) : "nothing") + ", expected " + text(m_value));

    std::vector<Arg> describeArgs{{&mscorlib(), u"System.String"},
                                  {&mscorlib(), u"System.String", m_caller.textId("w" + text(m_index))}};
    const Reply described = m_caller.invoke(m_counter, u"Describe", describeArgs);
    release(Call, describeArgs[1].id);
    if (described.code != 0) return fail(Call, "Describe: " + describe(described));
    const auto words = m_caller.takeText(describeArgs[0].id);
    // For index 3 and a sum of 47 this is "w3:47", which shows that the argument and the object's
    // state both reached the method.
    const std::string expected = "w" + text(m_index) + ":" + text(m_value);
    if (words != expected)
        fail(Call, "Describe gave " + words.value_or("nothing") + ", expected " + expected);
}

void Workload::staticCall() {
    // Staying below 40000 keeps the square within 32 bits: 39999 squared is 1599920001, under the
    // limit of 2147483647.
    const auto x = static_cast<std::int32_t>(m_random() % 40000);
    std::vector<Arg> args{{&mscorlib(), u"System.Int32"}, {&mscorlib(), u"System.Int32", m_caller.intId(x)}};
    const Reply reply = m_caller.invoke(0, u"Square", args);
    release(StaticCall, args[1].id);
    if (reply.code != 0) return fail(StaticCall, describe(reply));
    const auto got = m_caller.takeInt(args[0].id);
    if (got != x * x)
        fail(StaticCall, "Square gave " + (got ? text(*got) : "nothing") + ", expected " + text(x * x));
}

void Workload::property() {
    if (!ensureCounter()) return;
    // Uses all 32 random bits, so negative totals occur as well. m_value stays as it is, so Total
    // must not affect what Add returns.
    const auto total = static_cast<std::int32_t>(m_random());
    std::int32_t value = m_caller.intId(total);
    const Reply set = m_caller.property(m_counter, u"Total", value, false);
    release(Property, value);
    if (set.code != 0) return fail(Property, "set: " + describe(set));
    std::int32_t read = 0;
    const Reply get = m_caller.property(m_counter, u"Total", read, true);
    if (get.code != 0) return fail(Property, "get: " + describe(get));
    const auto got = m_caller.takeInt(read);
    if (got != total) fail(Property, "Total " + (got ? text(*got) : "nothing") + ", expected " + text(total));
}

void Workload::field() {
    if (!ensureCounter()) return;
    // The three escaped bytes are one check mark in UTF-8, so the text survives only if both
    // directions treat it as UTF-8. The space after them also ends the last hex escape.
    const std::string label = "label \xE2\x9C\x93 " + text(m_seed);
    std::int32_t value = m_caller.textId(label);
    const Reply set = m_caller.field(m_counter, u"Label", value, false);
    release(Field, value);
    if (set.code != 0) return fail(Field, "set: " + describe(set));
    std::int32_t read = 0;
    const Reply get = m_caller.field(m_counter, u"Label", read, true);
    if (get.code != 0) return fail(Field, "get: " + describe(get));
    const auto got = m_caller.takeText(read);
    if (got != label) fail(Field, "Label " + got.value_or("nothing") + ", expected " + label);
}

void Workload::convert(std::size_t family) {
    const HostFamily& f = families()[family];
    // Mixes step and workload into the seed: m_seed 10 and index 3 give 313. The arithmetic is
    // unsigned, so it may wrap.
    const std::string wrong = f.roundTrip(m_caller, m_seed * 31u + static_cast<std::uint32_t>(m_index));
    if (!wrong.empty()) fail(Convert, std::string(f.name) + ": " + wrong);
}

void Workload::typeQuery() {
    if (!ensureCounter()) return;
    // typeName returns an error text or a "(not freed)" suffix in the same string, so this one
    // comparison catches those cases too.
    const std::string name = m_caller.typeName(m_counter);
    if (name != "Stress.Counter") fail(TypeQuery, "type " + name);
    struct Cast {
        const char16_t* type;
        std::int32_t ok;
    };
    for (const Cast c : {Cast{u"System.Object", 1}, Cast{u"System.String", 0}}) {
        // Starts at neither 0 nor 1, so an entry that answers success without writing ok is
        // noticed. A cast that is not possible is still a successful reply, with ok 0.
        std::int32_t ok = -1;
        const Reply reply = m_caller.isDownCastOK(m_counter, mscorlib(), c.type, ok);
        if (reply.code != 0 || ok != c.ok)
            fail(TypeQuery, "down-cast to " + u8(c.type) + ": " + describe(reply) + ", ok " + text(ok));
    }
}

// Called by the host with the Workload given at registration. It only records what it saw; events
// reports it once Raise has returned.
std::int32_t Workload::onEvent(QLRTEvent* event, void* user) {
    auto* self = static_cast<Workload*>(user);
    ++self->m_deliveries;
    // Gives null for a slot that is out of range or has no content, so the checks below can test
    // the pointer before reading through it.
    const auto contentOf = [&](std::int32_t i) -> const QLRTVariantContent* {
        return i < event->numParams && event->params[i].hasContent ? &event->params[i].content : nullptr;
    };
    const QLRTVariantContent* value = contentOf(1);
    const QLRTVariantContent* words = contentOf(2);
    std::string wrong;
    if (event->appDomain != self->m_caller.domain().number)
        wrong = "domain " + text(event->appDomain);
    else if (event->kind != QL_EVENT_KIND || event->eventType != 7)
        wrong = "kind or event type";
    else if (event->numParams != 3)
        wrong = text(event->numParams) + " slots";
    else if (!value || value->typeCode != QL_TYPE_I32 ||
             *static_cast<const std::int32_t*>(value->data) != self->m_eventValue)
        wrong = "value slot";
    else if (!words || words->typeCode != QL_TYPE_STRING ||
             textOf(*static_cast<LStrHandle*>(words->data)) != self->m_eventText)
        wrong = "text slot";
    // Only the first mismatch is kept, and the event gets no answer.
    if (!wrong.empty()) {
        self->m_wrongDelivery = wrong;
        return 0;
    }
    if (!self->m_reply) return 0;
    Descriptor i32 = Descriptor::of(QL_TYPE_I32);
    // Values run from 0 to 99999, so the answer lies between 1 and 299998 and cannot be mistaken
    // for the 0 or -1 expected in the other cases.
    const std::int32_t answer = self->m_eventValue * 3 + 1;
    return QLRTEventAnswer(event, 0, i32, &answer, sizeof answer);
}

// Registers, raises once, unregisters and raises again, expecting exactly one delivery. The same
// flags go to the host and to the entry, so that both sides agree on whether a reply is due.
void Workload::events() {
    if (!ensureCounter()) return;
    m_reply = m_random() % 2 == 0;
    const std::uint32_t flags = m_reply ? QL_EVENT_REPLY_FLAG : 0;
    // The host keeps the event's data or leaves it to the library as the registration's flags say.
    if (QLRTRegisterEventVI(m_vi, flags, &Workload::onEvent, this) != 0)
        return fail(Events, "host registration");
    // Adding 1 keeps the cookie of workload 0 from being null.
    void* cookie = reinterpret_cast<void*>(static_cast<std::intptr_t>(m_index + 1));
    const Reply reg = m_caller.registerEvent(true, m_counter, m_vi, cookie, flags);
    if (reg.code != 0) return fail(Events, "register: " + describe(reg));

    // The expected value and text must be set before Raise, since the handler reads them during
    // that call. A value of 50 must give 151 with a reply, 0 without one and -1 once unregistered.
    // The return after fail leaves only the lambda, so a failed raise still goes on to the
    // unregistering below.
    const auto raise = [&](bool registered) {
        const char* when = registered ? "while registered" : "after unregistering";
        m_eventValue = static_cast<std::int32_t>(m_random() % 100000);
        m_eventText = "pulse " + text(m_seed);
        std::vector<Arg> args{{&mscorlib(), u"System.Int32"},
                              {&mscorlib(), u"System.Int32", m_caller.intId(m_eventValue)},
                              {&mscorlib(), u"System.String", m_caller.textId(m_eventText)}};
        const Reply reply = m_caller.invoke(m_counter, u"Raise", args);
        release(Events, args[1].id);
        release(Events, args[2].id);
        if (reply.code != 0) return fail(Events, std::string("raise ") + when + ": " + describe(reply));
        // The host's answer with the reply flag, the zero value without it, -1 when nobody listens.
        const std::int32_t expected = !registered ? -1 : m_reply ? m_eventValue * 3 + 1 : 0;
        const auto got = m_caller.takeInt(args[0].id);
        if (got != expected)
            fail(Events, std::string("raise ") + when + " gave " + (got ? text(*got) : "nothing") +
                             ", expected " + text(expected));
    };
    const std::int64_t before = m_deliveries.load();
    raise(true);
    if (m_deliveries.load() != before + 1)
        fail(Events, text(m_deliveries.load() - before) + " deliveries for one raise");
    if (!m_wrongDelivery.empty()) fail(Events, "delivered with a wrong " + m_wrongDelivery);
    // Cleared so that the next events step does not report the same delivery again.
    m_wrongDelivery.clear();

    const Reply unreg = m_caller.registerEvent(false, m_counter, m_vi, cookie, flags);
    if (unreg.code != 0) return fail(Events, "unregister: " + describe(unreg));
    raise(false);
    // The host still has its handler registered, so a delivery that came after unregistering would
    // be counted here.
    if (m_deliveries.load() != before + 1) fail(Events, "delivered after unregistering");
}

// The exception text holds index and step number, such as "refused 3/17", so the reply must carry
// the message of this very call.
void Workload::raiseThrows() {
    if (!ensureCounter()) return;
    const std::string why = "refused " + text(m_index) + "/" + text(m_seed);
    std::vector<Arg> args{{&mscorlib(), u"System.Int32"},
                          {&mscorlib(), u"System.String", m_caller.textId(why)}};
    // Saved because invoke copies the ids back even after a failure; the original is needed for
    // the comparison and for closing.
    const std::int32_t argument = args[1].id;
    const Reply reply = m_caller.invoke(m_counter, u"Fail", args);
    if (reply.code != 1172 || reply.text.find(why) == std::string::npos)
        fail(Throw, "answered " + describe(reply));
    if (args[0].id != 0 || args[1].id != argument)
        fail(Throw, "the handle array was written after a failure");
    if (m_caller.close(argument) != 0) fail(Throw, "the argument did not stay live");
}

// Closes a fresh id, then uses it in two ways that must both be refused: a second close and a
// method call.
void Workload::staleId() {
    const std::int32_t id = m_caller.intId(5);
    if (id == 0 || m_caller.close(id) != 0) return fail(StaleId, "a fresh id did not close");
    if (m_caller.close(id) != 1172) fail(StaleId, "closing it twice was not refused with 1172");
    // The same dead id is both target and argument, and the error text has to name the target.
    std::vector<Arg> args{{&mscorlib(), u"System.String"}, {&mscorlib(), u"System.String", id}};
    const Reply reply = m_caller.invoke(id, u"Describe", args);
    if (reply.code != 1172 || reply.text.find("TARGET handle: 0x") == std::string::npos)
        fail(StaleId, "a stale target answered " + describe(reply));
}

} // namespace qltest::stress
