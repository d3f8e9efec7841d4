// Dispatch: what the host receives for events of every shape, the answers it gives back with the reply
// flag, and the failures that must neither reach the raiser nor leave anything behind.
#include "EventHost.h"

#include <gtest/gtest.h>

namespace qltest {
namespace {

constexpr std::uint32_t kReply = QL_EVENT_REPLY_FLAG;

void* pointer(std::intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Gives each test its own event source, created before the test body takes its HandleLeakCheck and
// released after it, so the source's handle does not count as a leak.
class Dispatching : public ::testing::Test {
  protected:
    void SetUp() override {
        source = newSource();
        ASSERT_NE(source, 0);
    }
    void TearDown() override { release(source); }

    // Registers `event` for the VI reference 100 while the scope lives.
    class Registered {
      public:
        // Uses EXPECT because gtest's ASSERT macros return from the function and cannot be used in
        // a constructor. The event name is kept as a pointer, so the string has to outlive this
        // object; the tests pass literals.
        Registered(Dispatching& test, const char16_t* event, std::uint32_t flags) : m_r() {
            m_r.object = test.source;
            m_r.event = event;
            m_r.vi = pointer(100);
            m_r.flags = flags;
            const Reply reply = registerEvent(true, m_r);
            EXPECT_EQ(reply.code, 0) << reply.text;
        }
        // Unregisters with the very values used to register. Declare this object after the
        // EventRecorder: reverse destruction then removes the event before the host callback goes
        // away.
        ~Registered() { EXPECT_EQ(registerEvent(false, m_r).code, 0); }

      private:
        Registration m_r;
    };

    std::int32_t source = 0;
};

TEST_F(Dispatching, RecordCarriesTheRegistrationAndTheHostClock) {
    // Taken before the recorder and the registration exist, and checked after the inner block has
    // destroyed both. Checking inside that block would count handles that are still legitimately
    // held.
    HandleLeakCheck leaks;
    EventRecorder host(pointer(100));
    {
        Registered registered(*this, u"Plain", 0);
        const std::uint32_t before = MilliSecs();
        ASSERT_EQ(raise(source, u"RaisePlain", {}).code, 0);
        const std::uint32_t after = MilliSecs();
        ASSERT_EQ(host.count(), 1u);
        const Delivery d = host.deliveries()[0];
        // The recorder attaches the default domain under number 1. The event type 7, the cookie
        // 5678 and the user value 42 below are Registration's defaults, so they show that the
        // registration's own values come through.
        EXPECT_EQ(d.appDomain, 1);
        EXPECT_EQ(d.viReference, pointer(100));
        EXPECT_EQ(d.kind, 2);
        EXPECT_EQ(d.eventType, 7);
        EXPECT_EQ(d.cookie, pointer(5678));
        EXPECT_EQ(d.userParameter, pointer(42));
        // Unsigned subtraction keeps the check valid when the millisecond counter wraps. With
        // before = 4294967290, a stamp of 2 and after = 5, it compares 8 with 11. A stamp earlier
        // than `before` would wrap to a huge number and fail.
        EXPECT_LE(d.timeStamp - before, after - before) << "the host's clock, read while dispatching";
        EXPECT_EQ(d.types, (std::vector<std::string>{"Events.Source", "System.EventArgs"}));
        EXPECT_EQ(d.values[0], "Events.Source: Events.Source");
        EXPECT_EQ(d.values[1], "System.EventArgs: System.EventArgs");
    }
    leaks.expectNoLeaks();
}

TEST_F(Dispatching, EveryShapeArrivesWithItsTypesAndValues) {
    // Hides the fixture's `source` handle with the text expected for the sender, which is why the
    // loop below writes this->source when it raises.
    const std::string source = "Events.Source: Events.Source";
    struct Case {
        const char16_t* event;
        const char16_t* raiser;
        // A function instead of ready-made arguments: the handles are created inside the loop,
        // after that case's leak check starts, and raise() releases them. Handles built with the
        // table would fall outside the check.
        std::vector<Param> (*arguments)();
        const char16_t* returnType;
        std::string result;
        // Slots in delivery order. An event that returns a value puts the return slot first, so
        // ReturnsInt lists System.Int32, the sender, then its argument, and the unanswered return
        // slot reads "empty".
        std::vector<std::string> types;
        std::vector<std::string> values;
    } cases[] = {
        {u"Generic",
         u"RaiseGeneric",
         [] {
             return std::vector<Param>{intArg(5), textArg(u"five")};
         },
         u"System.Void",
         "null",
         {"Events.Source", "Events.Payload"},
         {source, "Events.Payload: 5:five"}},
        {u"Generic",
         u"RaiseGenericNulls",
         [] { return std::vector<Param>{}; },
         u"System.Void",
         "null",
         {"", ""},
         {"empty", "empty"}},
        {u"NoArguments",
         u"RaiseNoArguments",
         [] { return std::vector<Param>{}; },
         u"System.Void",
         "null",
         {},
         {}},
        {u"ReturnsInt",
         u"RaiseReturnsInt",
         [] { return std::vector<Param>{intArg(3)}; },
         u"System.Int32",
         "System.Int32: 0",
         {"System.Int32", "Events.Source", "System.Int32"},
         {"empty", source, "3"}},
        {u"ReturnsPair",
         u"RaiseReturnsPair",
         [] { return std::vector<Param>{intArg(3)}; },
         u"System.String",
         "System.String: 0,0",
         {"Events.Pair", "System.Int32"},
         {"empty", "3"}},
        {u"ByRefText",
         u"RaiseByRefText",
         [] { return std::vector<Param>{textArg(u"in")}; },
         u"System.String",
         "System.String: in",
         {"System.String"},
         {"\"in\""}},
        {u"ManyArguments",
         u"RaiseManyArguments",
         [] { return std::vector<Param>{}; },
         u"System.Void",
         "null",
         {"System.SByte", "System.Int16", "System.Int64", "System.Byte", "System.UInt16", "System.UInt32",
          "System.UInt64", "System.Single", "System.Double", "System.Boolean", "System.Char", "System.String",
          "System.DateTime", "Events.Pair"},
         {"-8", "-16", "-64", "8", "16", "32", "64", "1.500000", "2.250000", "true", "81", "\"text\"", "",
          "Events.Pair: 7,8"}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(u8(c.raiser));
        HandleLeakCheck leaks;
        {
            EventRecorder host(pointer(100));
            Registered registered(*this, c.event, 0);
            EXPECT_EQ(outcome(this->source, c.raiser, c.arguments(), c.returnType), c.result);
            ASSERT_EQ(host.count(), 1u);
            const Delivery d = host.deliveries()[0];
            EXPECT_EQ(d.types, c.types);
            // Has to stop the test on a mismatch, because the loop below indexes both lists by the
            // expected size.
            ASSERT_EQ(d.values.size(), c.values.size());
            for (std::size_t i = 0; i < c.values.size(); ++i) {
                // An empty expected string means the value is not compared, as for the
                // System.DateTime slot; its type name is still checked above.
                if (!c.values[i].empty()) {
                    EXPECT_EQ(d.values[i], c.values[i]) << "slot " << i;
                }
            }
        }
        leaks.expectNoLeaks();
    }
}

// The host's Pair(a, b) as a new handle.
std::int32_t newPair(std::int32_t a, std::int32_t b) {
    // Builds the pair from two temporary integer handles, which are released here once the
    // constructor has run. The returned handle belongs to the caller; the answers below pass it to
    // answerObject(), where it goes with the cookie.
    std::vector<std::int32_t> flags{0, 0};
    std::vector<std::int32_t> ids{intHandle(a), intHandle(b)};
    std::int32_t pair = 0;
    const Reply reply = createInstance(u"Events.Pair", flags, ids, &pair, eventSources());
    EXPECT_EQ(reply.code, 0) << reply.text;
    release(ids[0]);
    release(ids[1]);
    return pair;
}

// An answer counts when the reply flag is set, the callback returns 0 and the slot's type fits.
// Otherwise a return value falls back to its default and a by-reference argument keeps what the
// raiser passed: an unanswered ReturnsInt gives 0, while an unanswered ByRefInt raised with 5
// gives 5.
TEST_F(Dispatching, AnswersComeBackAsReturnValuesAndByReferenceArguments) {
    using Answer = std::function<std::int32_t(QLRTEvent*)>;
    // Reports success without touching a slot, which separates "the host did not answer" from "the
    // host failed". The host failure case does the reverse: it writes 99 successfully and then
    // returns 5, and the 99 must be dropped.
    const Answer none = [](QLRTEvent*) { return 0; };
    struct Case {
        const char* what;
        const char16_t* event;
        const char16_t* raiser;
        std::vector<Param> (*arguments)();
        const char16_t* returnType;
        std::uint32_t flags;
        Answer answer;
        std::string result;
    };
    auto noArgs = [] { return std::vector<Param>{}; };
    auto three = [] { return std::vector<Param>{intArg(3)}; };
    auto five = [] { return std::vector<Param>{intArg(5)}; };
    const Case cases[] = {
        {"int return", u"ReturnsInt", u"RaiseReturnsInt", three, u"System.Int32", kReply,
         [](QLRTEvent* e) { return answerInt(e, 0, 99); }, "System.Int32: 99"},
        {"int return unanswered", u"ReturnsInt", u"RaiseReturnsInt", three, u"System.Int32", kReply, none,
         "System.Int32: 0"},
        {"int return without the reply flag", u"ReturnsInt", u"RaiseReturnsInt", three, u"System.Int32", 0,
         [](QLRTEvent* e) { return answerInt(e, 0, 99); }, "System.Int32: 0"},
        {"host failure", u"ReturnsInt", u"RaiseReturnsInt", three, u"System.Int32", kReply,
         [](QLRTEvent* e) { return answerInt(e, 0, 99) == 0 ? 5 : -1; }, "System.Int32: 0"},
        {"text for an int", u"ReturnsInt", u"RaiseReturnsInt", three, u"System.Int32", kReply,
         [](QLRTEvent* e) { return answerText(e, 0, "99"); }, "System.Int32: 0"},
        {"slot without descriptor", u"ReturnsInt", u"RaiseReturnsInt", three, u"System.Int32", kReply,
         [](QLRTEvent* e) { return QLRTEventClearSlot(e, 0); }, "System.Int32: 0"},
        {"text return", u"ReturnsText", u"RaiseReturnsText", [] { return std::vector<Param>{textArg(u"q")}; },
         u"System.String", kReply, [](QLRTEvent* e) { return answerText(e, 0, "answer"); },
         "System.String: answer"},
        {"text return unanswered", u"ReturnsText", u"RaiseReturnsText",
         [] { return std::vector<Param>{textArg(u"q")}; }, u"System.String", kReply, none,
         "System.String: null"},
        {"struct return", u"ReturnsPair", u"RaiseReturnsPair", three, u"System.String", kReply,
         [](QLRTEvent* e) { return answerObject(e, 0, newPair(3, 4)); }, "System.String: 3,4"},
        {"enumeration return", u"ReturnsShade", u"RaiseReturnsShade", noArgs, u"System.Int32", kReply,
         [](QLRTEvent* e) { return answerInt(e, 0, 2); }, "System.Int32: 2"},
        {"by-reference int", u"ByRefInt", u"RaiseByRefInt", five, u"System.Int32", kReply,
         [](QLRTEvent* e) { return answerInt(e, 0, 6); }, "System.Int32: 6"},
        {"by-reference int unanswered", u"ByRefInt", u"RaiseByRefInt", five, u"System.Int32", kReply, none,
         "System.Int32: 5"},
        {"by-reference int without descriptor", u"ByRefInt", u"RaiseByRefInt", five, u"System.Int32", kReply,
         [](QLRTEvent* e) { return QLRTEventClearSlot(e, 0); }, "System.Int32: 5"},
        {"by-reference int given text", u"ByRefInt", u"RaiseByRefInt", five, u"System.Int32", kReply,
         [](QLRTEvent* e) { return answerText(e, 0, "6"); }, "System.Int32: 5"},
        {"by-reference int without the reply flag", u"ByRefInt", u"RaiseByRefInt", five, u"System.Int32", 0,
         [](QLRTEvent* e) { return answerInt(e, 0, 6); }, "System.Int32: 5"},
        {"by-reference text", u"ByRefText", u"RaiseByRefText",
         [] { return std::vector<Param>{textArg(u"in")}; }, u"System.String", kReply,
         [](QLRTEvent* e) { return answerText(e, 0, "out"); }, "System.String: out"},
        {"by-reference struct", u"ByRefPair", u"RaiseByRefPair",
         [] {
             // These inputs differ from the answered pair 9,8, so the expected text can come only
             // from the host's reply.
             return std::vector<Param>{intArg(1), intArg(2)};
         },
         u"System.String", kReply, [](QLRTEvent* e) { return answerObject(e, 0, newPair(9, 8)); },
         "System.String: 9,8"},
        {"by-reference enumeration", u"ByRefShade", u"RaiseByRefShade",
         [] { return std::vector<Param>{intArg(1)}; }, u"System.Int32", kReply,
         [](QLRTEvent* e) { return answerInt(e, 0, 2); }, "System.Int32: 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HandleLeakCheck leaks;
        {
            // The recorder and the registration get the same flags, so the cases with flags 0 have
            // the reply flag on neither side, and their answers must have no effect.
            EventRecorder host(pointer(100), c.flags);
            host.answer = c.answer;
            Registered registered(*this, c.event, c.flags);
            EXPECT_EQ(outcome(this->source, c.raiser, c.arguments(), c.returnType), c.result);
            EXPECT_EQ(host.count(), 1u);
        }
        leaks.expectNoLeaks();
    }
}

// A descriptor claiming more than the 8 bytes of a data area is neither read nor released there.
TEST_F(Dispatching, AnAnswerLargerThanItsDataAreaIsIgnored) {
    HandleLeakCheck leaks;
    {
        EventRecorder host(pointer(100), kReply);
        host.answer = [](QLRTEvent* e) {
            // Two 8-byte integers make a 16-byte cluster, yet just the 8 bytes of `value` are
            // handed over. Believing the descriptor would mean reading past the data area, so the
            // raiser has to get its 5 back, not 6.
            IqlTypeDescriptor* i64 = QLRTTypeNew(QL_TYPE_I64, QLRT_ALIGN_NATURAL);
            IqlTypeDescriptor* elements[] = {i64, i64};
            IqlTypeDescriptor* cluster = QLRTTypeNewCluster(2, elements, QLRT_ALIGN_NATURAL);
            const std::int64_t value = 6;
            const std::int32_t result = QLRTEventAnswer(e, 0, cluster, &value, sizeof value);
            // Both references made in this callback are given back here, after the answer call
            // that uses the cluster.
            QLRTTypeRelease(cluster);
            QLRTTypeRelease(i64);
            return result;
        };
        Registered registered(*this, u"ByRefInt", kReply);
        EXPECT_EQ(outcome(source, u"RaiseByRefInt", {intArg(5)}, u"System.Int32"), "System.Int32: 5");
    }
    leaks.expectNoLeaks();
}

// Sinks of two events that carry the same host values: each answer is still checked against its own sink's
// parameter types.
TEST_F(Dispatching, TwoSinksWithTheSameHostValuesKeepTheirOwnSignatures) {
    HandleLeakCheck leaks;
    {
        EventRecorder host(pointer(100), kReply);
        host.answer = [](QLRTEvent* e) {
            // Chooses the reply from the slot's type name, so one callback serves both events with
            // an answer of the right type.
            return std::string(e->params[0].typeName) == "System.String" ? answerText(e, 0, "out")
                                                                         : answerInt(e, 0, 6);
        };
        // The two registrations differ in nothing but the event name. If a sink were matched by
        // its host values, one answer would be checked against the other event's type and
        // rejected, and the outcome would be 5 or "in" in place of 6 or "out".
        Registered ints(*this, u"ByRefInt", kReply);
        Registered texts(*this, u"ByRefText", kReply);
        EXPECT_EQ(outcome(source, u"RaiseByRefInt", {intArg(5)}, u"System.Int32"), "System.Int32: 6");
        EXPECT_EQ(outcome(source, u"RaiseByRefText", {textArg(u"in")}, u"System.String"),
                  "System.String: out");
    }
    leaks.expectNoLeaks();
}

// The record's shape is the library's: a host that writes over its counts and pointers cannot make the
// library free or read what it does not own.
TEST_F(Dispatching, AHostThatOverwritesTheRecordsShapeChangesNothingOfOurs) {
    HandleLeakCheck leaks;
    // Static, so the pointers planted in the record stay valid after the callback returns, when
    // the library goes on to read the answer and clean up.
    static std::uint8_t scratch[64];
    {
        EventRecorder host(pointer(100), kReply);
        host.answer = [](QLRTEvent* e) {
            // The valid answer goes in first, through the untouched slot. The expected 6 then
            // shows that the library still finds its own data area after the pointers to it have
            // been replaced.
            const std::int32_t result = answerInt(e, 0, 6);
            QLEventCbkInfo* record = e->record;
            record->params[0]->data = scratch;
            record->params[0]->typeName = reinterpret_cast<char16_t*>(scratch);
            record->params[1] = reinterpret_cast<QLEParamInfo*>(scratch);
            // ReturnsInt has three slots, so a cleanup that trusted this count would run far
            // beyond the parameter array.
            record->numParams = 1000;
            return result;
        };
        Registered registered(*this, u"ReturnsInt", kReply);
        EXPECT_EQ(outcome(source, u"RaiseReturnsInt", {intArg(3)}, u"System.Int32"), "System.Int32: 6");
    }
    leaks.expectNoLeaks();
}

// A host callback that raises another event: the inner dispatch has a record of its own and leaves the outer
// one, which the host is still reading, as it was.
TEST_F(Dispatching, AnEventRaisedInsideTheHostsCallbackHasARecordOfItsOwn) {
    HandleLeakCheck leaks;
    {
        EventRecorder host(pointer(100), kReply);
        // Both registrations share the source and the VI reference; the cookies 1 and 2 and the
        // event names tell them apart. The fields not listed keep their defaults.
        Registration outer{u"Events.Source", source, u"Plain", pointer(100), pointer(1)};
        outer.flags = kReply;
        Registration inner{u"Events.Source", source, u"ReturnsInt", pointer(100), pointer(2)};
        inner.flags = kReply;
        ASSERT_EQ(registerEvent(true, outer).code, 0);
        ASSERT_EQ(registerEvent(true, inner).code, 0);
        std::string innerOutcome;
        std::vector<std::string> outerNames;
        host.answer = [&](QLRTEvent* e) {
            // Tells the two events apart by slot count: ReturnsInt has a return slot, a sender and
            // an integer, while Plain has a sender and its arguments object. The nested raise ends
            // in this branch, which stops the recursion.
            if (e->numParams == 3) return answerInt(e, 0, 6);
            innerOutcome = outcome(source, u"RaiseReturnsInt", {intArg(3)}, u"System.Int32");
            // Read after the nested raise has finished, on purpose: if both dispatches shared a
            // record, the names of ReturnsInt would show up here.
            for (std::int32_t i = 0; i < e->record->numParams; ++i) {
                const char16_t* name = e->record->params[i]->typeName;
                outerNames.push_back(name ? u8(name) : "(none)");
            }
            return 0;
        };
        ASSERT_EQ(raise(source, u"RaisePlain", {}).code, 0);
        EXPECT_EQ(innerOutcome, "System.Int32: 6");
        EXPECT_EQ(outerNames, (std::vector<std::string>{"Events.Source", "System.EventArgs"}));
        // One delivery for the outer event and one for the nested event.
        EXPECT_EQ(host.count(), 2u);
        EXPECT_EQ(registerEvent(false, inner).code, 0);
        EXPECT_EQ(registerEvent(false, outer).code, 0);
    }
    leaks.expectNoLeaks();
}

// The host's variant descriptor is asked for once while the domain has registrations, and its reference is
// given back with the last of them.
TEST_F(Dispatching, TheVariantDescriptorIsKeptWhileRegistrationsLive) {
    // The baseline is taken before the registration exists, so the last check can demand exactly
    // this number again. Three raises must add one reference in total; keeping one per raise would
    // give before + 3.
    const std::int64_t before = QLRTTypeLiveReferences();
    {
        EventRecorder host(pointer(100));
        Registered registered(*this, u"Plain", 0);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(raise(source, u"RaisePlain", {}).code, 0);
        EXPECT_EQ(host.count(), 3u);
        EXPECT_EQ(QLRTTypeLiveReferences(), before + 1) << "one reference, kept for the domain";
    }
    EXPECT_EQ(QLRTTypeLiveReferences(), before) << "given back with the last registration";
}

// Each case makes one step of the dispatch fail and expects the raiser to see what it would see
// with no answer: 0 for the integer return, and the original 4 for the by-reference argument.
TEST_F(Dispatching, FailuresBeforeTheHostCallReleaseEverythingAndReachNobody) {
    struct Case {
        const char* what;
        void (*arrange)();
        const char16_t* event;
        const char16_t* raiser;
        std::vector<Param> (*arguments)();
        const char16_t* returnType;
        std::string result;
    } cases[] = {
        {"no variant descriptor", [] { QLRTFailNextAllocations(1); }, u"ReturnsInt", u"RaiseReturnsInt",
         [] { return std::vector<Param>{intArg(3)}; }, u"System.Int32", "System.Int32: 0"},
        {"an argument the host cannot hold", [] { QLRTRefuseVariantType("Events.Payload"); }, u"Generic",
         u"RaiseGeneric",
         [] {
             return std::vector<Param>{intArg(1), textArg(u"x")};
         },
         u"System.Void", "null"},
        {"a by-reference argument the host cannot hold", [] { QLRTRefuseVariantType("System.Int32"); },
         u"ByRefInt", u"RaiseByRefInt", [] { return std::vector<Param>{intArg(4)}; }, u"System.Int32",
         "System.Int32: 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Run with and without the reply flag, since the cleanup has to hold whether or not
        // answers would be read back.
        for (std::uint32_t flags : {0u, kReply}) {
            HandleLeakCheck leaks;
            {
                EventRecorder host(pointer(100), flags);
                Registered registered(*this, c.event, flags);
                // Built before the failure is armed, so that it strikes the dispatch and not the
                // creation of the arguments. The recorder and the registration are set up earlier
                // for the same reason.
                std::vector<Param> arguments = c.arguments();
                c.arrange();
                const std::string result = outcome(source, c.raiser, std::move(arguments), c.returnType);
                // Both failure switches are cleared before anything is checked, so an armed
                // failure cannot leak into the unregistration at the end of this block or into the
                // next pass.
                QLRTFailNextAllocations(0);
                QLRTRefuseVariantType(nullptr);
                EXPECT_EQ(result, c.result);
                EXPECT_EQ(host.count(), 0u) << "the host is not called";
            }
            leaks.expectNoLeaks();
        }
    }
}

} // namespace
} // namespace qltest
