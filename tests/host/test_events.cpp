/*
 * Feeds hand-made event records to EventCallbackVICall and checks who receives them, what the
 * receiver sees and who releases the data afterwards. A record goes to the handler registered for
 * its VI reference, or else to the raw callback set with QLRTSetEventCallback. EventRecord plays
 * the library's part and owns the slots, while Registration and AttachedDomain undo their
 * host-wide settings at scope end, so objects they point to must be declared before them. Many
 * tests compare delta() counts and descriptor reference counts, so a stray AddRef or a lost handle
 * shows as a failure. The last part checks that releasing a cookie closes its object through the
 * entry table of an attached domain.
 */
#include "HostTest.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using EventTest = HostTest;

// Stands behind the raw callback as its user pointer, since a plain function pointer cannot carry
// state. It stays an aggregate with result first, so that Recorder{5} sets the answer and leaves
// the count at zero. The counter is not synchronised; use it only where deliveries come from one
// thread.
struct Recorder {
    int32_t result = 0;
    int calls = 0;
    uint8_t* lastRecord = nullptr;

    static int32_t callback(uint8_t* record, void* user) {
        auto* self = static_cast<Recorder*>(user);
        ++self->calls;
        self->lastRecord = record;
        record[0] = 0xEE; // the host may write its answer into the record during the call
        return self->result;
    }
};

TEST_F(EventTest, DeliversToTheRegisteredCallback) {
    // Zero, a positive and a negative result, to show that the callback's return value reaches the
    // caller unchanged, sign included.
    constexpr int32_t kResults[] = {0, 7, -3};
    for (int32_t result : kResults) {
        SCOPED_TRACE(result);
        Recorder recorder{result};
        QLRTSetEventCallback(&Recorder::callback, &recorder);
        uint8_t record[sizeof(QLEventCbkInfo)] = {};
        EXPECT_EQ(EventCallbackVICall(record), result);
        EXPECT_EQ(recorder.calls, 1);
        EXPECT_EQ(recorder.lastRecord, record);
        EXPECT_EQ(record[0], 0xEE);
    }
}

TEST_F(EventTest, NotDeliveredWithoutCallbackOrRecord) {
    uint8_t record[sizeof(QLEventCbkInfo)] = {};
    // Relies on no callback being registered when the test starts.
    EXPECT_EQ(EventCallbackVICall(record), QLRT_ERR_NOT_FOUND);

    Recorder recorder;
    QLRTSetEventCallback(&Recorder::callback, &recorder);
    // With a callback in place the null record is the only reason to refuse, so the error is the
    // argument error and not QLRT_ERR_NOT_FOUND.
    EXPECT_EQ(EventCallbackVICall(nullptr), QLRT_ERR_ARG);
    // A null callback unregisters, even though the user pointer is still given.
    QLRTSetEventCallback(nullptr, &recorder);
    EXPECT_EQ(EventCallbackVICall(record), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(recorder.calls, 0);
}

// A callback runs host code: allocation and re-registration from inside it must not deadlock.
TEST_F(EventTest, CallbackMayCallTheHost) {
    // Static because the lambda below must be captureless to convert to a function pointer, and
    // because the recorder is still registered when the test body ends. A static keeps its state
    // between repeated runs, hence the reset on the next line.
    static Recorder after;
    after = Recorder{5};
    auto reentrant = [](uint8_t*, void*) -> int32_t {
        UHandle h = DSNewHClr(16);
        // A failed allocation gives -1 and a failed dispose its own code, so the 0 expected from
        // the first delivery proves that both calls worked inside the callback.
        const int32_t rc = h != nullptr ? DSDisposeHandle(h) : -1;
        QLRTSetEventCallback(&Recorder::callback, &after);
        return rc;
    };
    QLRTSetEventCallback(reentrant, nullptr);
    uint8_t record[sizeof(QLEventCbkInfo)] = {};
    EXPECT_EQ(EventCallbackVICall(record), 0);
    EXPECT_EQ(EventCallbackVICall(record), 5) << "the re-registration inside the callback was lost";
}

// The library blocks in EventCallbackVICall on every event-raising thread; deliveries must not be serialised.
TEST_F(EventTest, ConcurrentDeliveriesOverlap) {
    constexpr int kThreads = 8;
    // A meeting point for the eight deliveries. Each one counts itself in and waits for the rest;
    // if deliveries were serialised, the first would wait alone until its ten seconds ran out and
    // return 1.
    struct Gate {
        std::mutex mutex;
        std::condition_variable cv;
        int inside = 0;
    } gate;
    auto meet = [](uint8_t*, void* user) -> int32_t {
        auto* g = static_cast<Gate*>(user);
        std::unique_lock lock(g->mutex);
        ++g->inside;
        g->cv.notify_all();
        // The wait gives up the mutex while it sleeps, which lets the other callbacks enter and
        // count themselves. The result is the predicate's value, so it is false only when the time
        // ran out before the count reached eight.
        const bool all =
            g->cv.wait_for(lock, std::chrono::seconds(10), [g] { return g->inside == kThreads; });
        return all ? 0 : 1;
    };
    QLRTSetEventCallback(meet, &gate);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            uint8_t record[sizeof(QLEventCbkInfo)] = {};
            if (EventCallbackVICall(record) != 0) ++failures;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0) << "deliveries did not all run at once";
}

// ---- Handlers registered by VI reference --------------------------------------------------------------

QLTypeInfo typeInfoOf(const char16_t* name) {
    QLTypeInfo info{};
    // The const_cast only satisfies the field's type; the names passed here are literals and must
    // not be written to. The pointer is stored as it is, so the name has to outlive the returned
    // struct.
    info.typeName = const_cast<char16_t*>(name);
    return info;
}

UHandle hostString(const std::string& text) {
    // Room for a 32-bit count followed by the bytes, without a terminator: "text" takes 4 + 4 = 8
    // bytes. The caller owns the handle until it places it in a slot or a variant.
    UHandle h = DSNewHClr(static_cast<uint32_t>(sizeof(int32_t) + text.size()));
    auto* s = reinterpret_cast<LStr*>(*h);
    s->cnt = static_cast<int32_t>(text.size());
    std::memcpy(s->str, text.data(), text.size());
    return h;
}

std::string textOf(UHandle h) {
    // The marker keeps a null handle apart from an empty string. Otherwise the length comes from
    // the count, so zero bytes inside the text survive.
    if (h == nullptr) return "<null>";
    const auto* s = reinterpret_cast<const LStr*>(*h);
    return std::string(reinterpret_cast<const char*>(s->str), static_cast<size_t>(s->cnt));
}

// Reads a slot's data area as T by copying, which avoids aliasing trouble. Nothing checks T
// against the slot's descriptor, and T must not be larger than the 8-byte area.
template <typename T> T areaValue(const QLEParamInfo& p) {
    T value{};
    std::memcpy(&value, p.data, sizeof value);
    return value;
}

// The references held on td now, read without changing them.
uint32_t referencesOf(IqlTypeDescriptor* td) {
    // Release returns the count after it has dropped the reference just added, so the result is
    // the count from before the call. It means something only while no other thread is changing
    // the count.
    td->lpVtbl->AddRef(td);
    return td->lpVtbl->Release(td);
}

// An event record as the library makes one, with this host's variant descriptor and variants in its slots.
// Like the library it owns records, data areas and descriptor references; on destruction it releases
// whatever host data is still in the areas (as the library does after a reply) and then the references.
class EventRecord {
  public:
    // The numbers are arbitrary but distinct, so a decoder that mixes up two fields is caught. The
    // cookie and user parameter are only compared, not followed. Slot count and slot array are
    // left to bytes().
    explicit EventRecord(void* viReference, int32_t domain = 3) {
        m_info.appDomain = domain;
        m_info.viReference = viReference;
        m_info.kind = QL_EVENT_KIND;
        m_info.eventType = 17;
        m_info.timeStamp = MilliSecs();
        m_info.cookie = reinterpret_cast<void*>(0xC00C1E);
        m_info.userParameter = reinterpret_cast<void*>(0x05E4);
    }
    // A copy would release the same descriptors and data a second time.
    EventRecord(const EventRecord&) = delete;
    EventRecord& operator=(const EventRecord&) = delete;
    ~EventRecord() {
        for (auto& slot : m_slots) {
            if (!slot) continue;
            // A cleared slot has a null descriptor and nothing left to release. For the others the
            // order matters: the descriptor knows how to dispose of the area, so its reference is
            // dropped only afterwards, when the temporary Td ends.
            if (IqlTypeDescriptor* td = slot->record.typeDescriptor) {
                Td(td).dispose(slot->area); // the Td adopts and gives back the slot's reference
            }
        }
    }

    // The null a delegate's return slot starts with: the variant type, no variant yet.
    void addEmpty(const char16_t* typeName) { addSlot(typeName, variantDescriptor()); }
    void addInt32(int32_t value) {
        void* content = prepare(u"System.Int32");
        std::memcpy(content, &value, sizeof value);
    }
    void addString(const std::string& text) {
        void* content = prepare(u"System.String");
        // The new handle passes into the variant's content and is released with the variant; it
        // must not be disposed of here as well.
        UHandle h = hostString(text);
        std::memcpy(content, &h, sizeof h);
    }
    // An untyped variant of the host, as QLRTNewVariant makes it.
    void addUntyped() {
        // Without a type name and without a content type, this slot should decode to an empty name
        // and type code 0, yet still count as having content.
        SlotStorage& slot = addSlot(nullptr, variantDescriptor());
        QlVariant* v = QLRTNewVariant(0);
        std::memcpy(slot.area, &v, sizeof v);
    }
    // A slot whose descriptor is a plain number, not the variant type.
    void addPlainInt32(int32_t value) {
        // The new descriptor's single reference goes to the slot, and the destructor gives it
        // back.
        SlotStorage& slot = addSlot(u"System.Int32", QLRTTypeNew(QL_TYPE_I32, QLRT_ALIGN_NATURAL));
        std::memcpy(slot.area, &value, sizeof value);
    }
    void addNullRecord() {
        // Both vectors get an entry so that their indices stay in step. slot() and areaIsZero()
        // must not be called for such an index, because there is no storage behind it.
        m_slots.push_back(nullptr);
        m_pointers.push_back(nullptr);
    }

    // Count and array pointer are set here and not while slots are added, because a growing vector
    // may move its array. Call it again after adding a slot; it also overwrites whatever a test
    // has put into those two fields through info().
    uint8_t* bytes() {
        m_info.numParams = static_cast<int32_t>(m_pointers.size());
        m_info.params = m_pointers.empty() ? nullptr : m_pointers.data();
        return reinterpret_cast<uint8_t*>(&m_info);
    }
    QLEventCbkInfo& info() { return m_info; }
    QLEParamInfo& slot(size_t i) { return m_slots.at(i)->record; }
    bool areaIsZero(size_t i) const {
        const auto* area = m_slots.at(i)->area;
        // Looks at the whole 8-byte area, so a 4-byte value with leftovers behind it does not
        // pass.
        return std::all_of(area, area + 8, [](uint8_t b) { return b == 0; });
    }

  private:
    // Held through unique_ptr because the record points into its own storage, at the area and the
    // name. A growing m_slots moves only the owning pointers, so those addresses stay valid. Eight
    // aligned bytes hold a number, a handle or a variant pointer.
    struct SlotStorage {
        QLEParamInfo record{};
        alignas(8) uint8_t area[8] = {};
        std::u16string typeName;
    };

    static IqlTypeDescriptor* variantDescriptor() {
        IqlTypeDescriptor* td = nullptr;
        // EXPECT and not ASSERT, since a fatal assertion cannot return from a function with a
        // result. The reference obtained here belongs to the caller, which hands it on to a slot.
        EXPECT_EQ(GetQLVariantTDForDotNet(&td), 0);
        return td;
    }
    // Takes over the caller's reference on td and copies the type name, so the record does not
    // depend on the caller's string. The name is stored before its address is taken, as assigning
    // it may reallocate the buffer.
    SlotStorage& addSlot(const char16_t* typeName, IqlTypeDescriptor* td) {
        auto slot = std::make_unique<SlotStorage>();
        if (typeName) slot->typeName = typeName;
        slot->record.data = slot->area;
        slot->record.typeName = typeName ? slot->typeName.data() : nullptr;
        slot->record.typeDescriptor = td;
        m_pointers.push_back(&slot->record);
        m_slots.push_back(std::move(slot));
        return *m_slots.back();
    }
    // A variant for the .NET type in a new slot; the address of its content.
    void* prepare(const char16_t* typeName) {
        SlotStorage& slot = addSlot(typeName, variantDescriptor());
        QLTypeInfo info = typeInfoOf(typeName);
        QlVariant* variant = nullptr;
        IqlTypeDescriptor* contentTd = nullptr;
        void* content = nullptr;
        EXPECT_EQ(InitQlVarToDNTypeAndGetContents(m_info.appDomain, &info, &variant, &contentTd, &content),
                  0);
        // The call also hands out a reference on the content's descriptor. The test has no use for
        // it, and dropping it at scope end keeps the reference counts true; the variant still
        // holds its own.
        Td release(contentTd);
        std::memcpy(slot.area, &variant, sizeof variant);
        return content;
    }

    QLEventCbkInfo m_info{};
    std::vector<std::unique_ptr<SlotStorage>> m_slots;
    std::vector<QLEParamInfo*> m_pointers;
};

// Registers a handler for the scope of a test.
class Registration {
  public:
    // A failed registration is reported but does not stop the test, since a constructor cannot
    // return early through ASSERT. The handler's user object must live longer than this one.
    Registration(void* viReference, uint32_t flags, QLRTEventHandler handler, void* user)
        : m_viReference(viReference) {
        EXPECT_EQ(QLRTRegisterEventVI(viReference, flags, handler, user), 0);
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    // The result is ignored on purpose: a test may already have unregistered the reference itself.
    // Removal goes by reference, so it also takes away a handler that has since replaced this one.
    ~Registration() { QLRTUnregisterEventVI(m_viReference); }

  private:
    void* m_viReference;
};

// A made-up VI reference: a number in pointer form, good as a lookup key and for comparison, not
// for dereferencing.
void* vi(uintptr_t n) {
    return reinterpret_cast<void*>(n);
}

// What a handler saw, copied out while its pointers were valid.
struct SeenSlot {
    // Kept for comparing addresses; the record belongs to the EventRecord and may be gone later.
    QLEParamInfo* record = nullptr;
    std::string typeName;
    int32_t hasContent = 0;
    // -1 means the slot had no content. Zero would not do as the default, because an untyped
    // variant reports 0.
    int32_t typeCode = -1;
    std::string contentTypeName;
    int32_t int32Value = 0;
    std::string stringValue;
};

// A handler that copies the decoded event and returns a chosen result. Like Recorder it has no
// locking and serves deliveries from one thread only. The slots describe the last call, while the
// count runs on across calls.
struct Seen {
    int calls = 0;
    int32_t result = 0;
    QLRTEvent event{};
    std::vector<SeenSlot> slots;

    static int32_t handler(QLRTEvent* event, void* user) {
        auto* self = static_cast<Seen*>(user);
        ++self->calls;
        // A shallow copy: the plain fields may be checked after the delivery, but params points at
        // decoded data that is valid only during it. What the tests need from there is copied into
        // slots below.
        self->event = *event;
        self->slots.clear();
        for (int32_t i = 0; i < event->numParams; ++i) {
            const QLRTEventParam& p = event->params[i];
            SeenSlot s;
            s.record = p.record;
            s.typeName = p.typeName;
            s.hasContent = p.hasContent;
            if (p.hasContent) {
                s.typeCode = p.content.typeCode;
                // Constructing a string from a null pointer is undefined, so an untyped variant's
                // missing name becomes a marker that differs from an empty name.
                s.contentTypeName = p.content.typeName ? p.content.typeName : "<null>";
                if (s.typeCode == QL_TYPE_I32) std::memcpy(&s.int32Value, p.content.data, sizeof(int32_t));
                if (s.typeCode == QL_TYPE_STRING) {
                    // The content of a string is the handle itself, so the pointer is copied out
                    // first and the text read through it, before the host can release it.
                    UHandle h = nullptr;
                    std::memcpy(&h, p.content.data, sizeof h);
                    s.stringValue = textOf(h);
                }
            }
            self->slots.push_back(s);
        }
        return self->result;
    }
};

using EventHandlerTest = HostTest;

// One slot of each kind in a single record, to show that a slot without content does not shift or
// spoil its neighbours.
TEST_F(EventHandlerTest, HandlerGetsTheRecordDecoded) {
    Seen seen;
    Registration registration(vi(0x1234), QL_EVENT_REPLY_FLAG, &Seen::handler, &seen);
    EventRecord record(vi(0x1234), 9);
    record.addEmpty(u"System.Int32"); // the return slot
    record.addInt32(-42);
    record.addString("h\xC3\xA9llo");
    record.addNullRecord();
    record.addUntyped();
    record.addPlainInt32(5);
    record.addEmpty(u"Ns.T\u00e9\U0001F600"); // a name beyond ASCII and the basic plane
    ASSERT_EQ(EventCallbackVICall(record.bytes()), 0);
    ASSERT_EQ(seen.calls, 1);

    const QLRTEvent& e = seen.event;
    EXPECT_EQ(e.record, &record.info());
    EXPECT_EQ(e.appDomain, 9);
    EXPECT_EQ(e.viReference, vi(0x1234));
    EXPECT_EQ(e.kind, QL_EVENT_KIND);
    EXPECT_EQ(e.eventType, 17);
    EXPECT_EQ(e.timeStamp, record.info().timeStamp);
    EXPECT_EQ(e.cookie, record.info().cookie);
    EXPECT_EQ(e.userParameter, record.info().userParameter);
    ASSERT_EQ(e.numParams, 7);
    ASSERT_EQ(seen.slots.size(), 7u);

    // One row for each slot, in the order added. Names arrive as UTF-8: U+00E9 becomes C3 A9, and
    // the surrogate pair of U+1F600 becomes the four bytes F0 9F 98 80. Row 3 is the null record,
    // row 4 the untyped variant with type code 0. Row 5 holds a plain number, which is not
    // presented as content since its descriptor is not the variant type.
    struct Expected {
        const char* typeName;
        int32_t hasContent, typeCode;
    } const expected[] = {{"System.Int32", 0, -1},
                          {"System.Int32", 1, QL_TYPE_I32},
                          {"System.String", 1, QL_TYPE_STRING},
                          {"", 0, -1},
                          {"", 1, 0},
                          {"System.Int32", 0, -1},
                          {"Ns.T\xC3\xA9\xF0\x9F\x98\x80", 0, -1}};
    for (size_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const SeenSlot& s = seen.slots[i];
        // Index 3 is tested first because slot(3) would go through a null pointer.
        EXPECT_EQ(s.record, i == 3 ? nullptr : &record.slot(i));
        EXPECT_EQ(s.typeName, expected[i].typeName);
        EXPECT_EQ(s.hasContent, expected[i].hasContent);
        EXPECT_EQ(s.typeCode, expected[i].typeCode);
    }
    EXPECT_EQ(seen.slots[1].int32Value, -42);
    EXPECT_EQ(seen.slots[1].contentTypeName, "System.Int32");
    EXPECT_EQ(seen.slots[2].stringValue, "h\xC3\xA9llo");
    EXPECT_EQ(seen.slots[2].contentTypeName, "System.String");
    EXPECT_EQ(seen.slots[4].contentTypeName, "<null>");

    // With the reply flag the data stays for the library, untouched.
    EXPECT_EQ(delta().variants, 3);
    // The three variants counted above are those of the number, the string and the untyped slot.
    EXPECT_NE(areaValue<QlVariant*>(record.slot(1)), nullptr);
    EXPECT_NE(areaValue<QlVariant*>(record.slot(2)), nullptr);
    EXPECT_EQ(areaValue<int32_t>(record.slot(5)), 5);
}

TEST_F(EventHandlerTest, EventWithoutSlots) {
    Seen seen;
    Registration registration(vi(1), 0, &Seen::handler, &seen);
    EventRecord record(vi(1));
    ASSERT_EQ(EventCallbackVICall(record.bytes()), 0);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.event.numParams, 0);
    // A count with no array behind it: slots without data, not a crash.
    record.info().numParams = 2;
    record.info().params = nullptr;
    // Passes the struct's address directly, because bytes() would set the count back to the real
    // number of slots, zero.
    ASSERT_EQ(EventCallbackVICall(reinterpret_cast<uint8_t*>(&record.info())), 0);
    ASSERT_EQ(seen.slots.size(), 2u);
    EXPECT_EQ(seen.slots[1].record, nullptr);
    EXPECT_EQ(seen.slots[1].typeName, "");
}

TEST_F(EventHandlerTest, RoutedByViReferenceElseToTheRawCallback) {
    Seen first, second;
    Recorder raw{11};
    QLRTSetEventCallback(&Recorder::callback, &raw);
    Registration one(vi(1), 0, &Seen::handler, &first);
    Registration two(vi(2), 0, &Seen::handler, &second);
    second.result = 7; // a failing callback VI: its result is the delivery's

    // Three records that differ only in their reference; no handler is registered for the third,
    // so it falls through to the raw callback and its result 11.
    EventRecord toOne(vi(1)), toTwo(vi(2)), toThree(vi(3));
    EXPECT_EQ(EventCallbackVICall(toOne.bytes()), 0);
    EXPECT_EQ(EventCallbackVICall(toTwo.bytes()), 7);
    EXPECT_EQ(EventCallbackVICall(toThree.bytes()), 11);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(raw.calls, 1);
    EXPECT_EQ(raw.lastRecord, toThree.bytes()) << "the raw callback gets the record itself";

    // Registering again replaces handler and user.
    ASSERT_EQ(QLRTRegisterEventVI(vi(1), 0, &Seen::handler, &second), 0);
    // The 7 comes from second, now the user for reference 1 too; the unchanged count of first
    // shows that the old registration is gone and not merely shadowed.
    EXPECT_EQ(EventCallbackVICall(toOne.bytes()), 7);
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 2);

    EXPECT_EQ(QLRTUnregisterEventVI(vi(1)), 0);
    // The second call finds nothing to remove. The destructor of one will meet the same result
    // later and ignore it.
    EXPECT_EQ(QLRTUnregisterEventVI(vi(1)), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(EventCallbackVICall(toOne.bytes()), 11) << "unregistered: back to the raw callback";
    QLRTSetEventCallback(nullptr, nullptr);
    EXPECT_EQ(EventCallbackVICall(toOne.bytes()), QLRT_ERR_NOT_FOUND);
    EXPECT_EQ(second.calls, 2);
}

// A handler runs host code: it may register and unregister, its own reference included, without deadlock.
TEST_F(EventHandlerTest, HandlerMayReRegister) {
    // Static so that the captureless lambda can reach it, and reset because a repeated run would
    // find the old count.
    static Seen after;
    after = Seen{};
    after.result = 4;
    auto swap = [](QLRTEvent* event, void*) -> int32_t {
        if (QLRTUnregisterEventVI(event->viReference) != 0) return -1;
        // The registration's result becomes the result of this delivery, so the 0 expected below
        // shows that the swap worked; the next delivery then returns 4 from the new handler.
        return QLRTRegisterEventVI(event->viReference, 0, &Seen::handler, &after);
    };
    Registration registration(vi(5), 0, swap, nullptr);
    EventRecord record(vi(5));
    EXPECT_EQ(EventCallbackVICall(record.bytes()), 0);
    EXPECT_EQ(EventCallbackVICall(record.bytes()), 4);
    EXPECT_EQ(after.calls, 1);
}

// Without the reply flag the host takes the event's data: once the handler has returned, every variant and
// handle in the areas is gone, on success and on failure alike, while records and references stay.
TEST_F(EventHandlerTest, WithoutReplyTheHostReleasesTheData) {
    for (int32_t result : {0, 5}) {
        SCOPED_TRACE(result);
        Seen seen;
        seen.result = result;
        Registration registration(vi(7), 0x1234, &Seen::handler, &seen); // other bits are not the reply flag
        {
            EventRecord record(vi(7));
            record.addEmpty(u"System.String");
            record.addInt32(1);
            record.addString("text");
            record.addNullRecord();
            record.addUntyped();
            record.addPlainInt32(3);
            // Taken with the record complete and before delivery. Of the three variants only the
            // number and the string have a content type, hence two descriptors fewer afterwards;
            // the references held by the slots must survive.
            const int64_t references = delta().descriptors;
            ASSERT_EQ(delta().variants, 3);
            ASSERT_EQ(delta().handles, 1);
            EXPECT_EQ(EventCallbackVICall(record.bytes()), result);
            EXPECT_EQ(seen.calls, 1);
            EXPECT_EQ(delta().variants, 0);
            EXPECT_EQ(delta().handles, 0);
            EXPECT_EQ(delta().descriptors, references - 2) << "only the destroyed variants' content types";
            // Index 3 is left out as it has no storage. Index 5 is included: the plain number's
            // area is zeroed as well, though it owns nothing.
            for (size_t i : {0, 1, 2, 4, 5}) {
                SCOPED_TRACE(i);
                EXPECT_TRUE(record.areaIsZero(i));
                EXPECT_NE(record.slot(i).typeDescriptor, nullptr) << "descriptors stay for the library";
            }
        }
    }
}

// A callback VI answers by writing host data of concrete types into the slots, as the library reads them.
TEST_F(EventHandlerTest, AnswersReplaceTheSlots) {
    // Holds the test's own references on the answer types, so the counts can be checked after the
    // record is gone. Failed steps are counted inside the handler and asserted outside it.
    struct Answers {
        Td number = Td::of(QL_TYPE_I32);
        Td text = Td::of(QL_TYPE_STRING);
        int calls = 0;
        int32_t failures = 0;
        std::string decodedAfterAnswer;
    } answers;
    auto handler = [](QLRTEvent* event, void* user) -> int32_t {
        auto* a = static_cast<Answers*>(user);
        ++a->calls;
        const int32_t number = 99;
        // A successful answer copies the value into the area, releases the variant that was there
        // and gives the slot its own reference on the new descriptor; the test keeps its
        // reference.
        a->failures += QLRTEventAnswer(event, 0, a->number, &number, sizeof number) != 0;
        a->failures += event->params[0].hasContent != 0; // brought up to date: no longer a variant
        a->decodedAfterAnswer = event->params[0].typeName;
        // Answering again with the descriptor the slot holds keeps exactly one reference for the slot.
        const int32_t again = 100;
        a->failures += QLRTEventAnswer(event, 0, a->number, &again, sizeof again) != 0;
        // Each handle belongs to the slot once its answer succeeds. The handler must not dispose
        // of them, and the second answer has to release "first" itself.
        UHandle first = hostString("first"), second = hostString("second");
        a->failures += QLRTEventAnswer(event, 2, a->text, &first, sizeof first) != 0;
        a->failures += QLRTEventAnswer(event, 2, a->text, &second, sizeof second) != 0; // first released
        a->failures += QLRTEventClearSlot(event, 1) != 0;
        a->failures += QLRTEventClearSlot(event, 1) != 0; // nothing more to do
        return 0;
    };
    Registration registration(vi(8), QL_EVENT_REPLY_FLAG, handler, &answers);
    {
        EventRecord record(vi(8));
        record.addEmpty(u"System.Int32");
        record.addInt32(1);
        record.addString("incoming");
        IqlTypeDescriptor* const returnVariant = record.slot(0).typeDescriptor;
        returnVariant->lpVtbl->AddRef(
            returnVariant); // watched: the answer must give the slot's reference back
        ASSERT_EQ(EventCallbackVICall(record.bytes()), 0);
        EXPECT_EQ(answers.calls, 1);
        EXPECT_EQ(answers.failures, 0);
        EXPECT_EQ(answers.decodedAfterAnswer, "System.Int32") << "the slot keeps its .NET type name";

        // The one reference left is the one added above, which shows that the slot's was given
        // back exactly once. The next line returns the test's.
        EXPECT_EQ(referencesOf(returnVariant), 1u);
        QLRTTypeRelease(returnVariant);
        EXPECT_EQ(record.slot(0).typeDescriptor, answers.number.get());
        EXPECT_EQ(areaValue<int32_t>(record.slot(0)), 100);
        EXPECT_EQ(referencesOf(answers.number), 2u) << "the test's and the slot's";

        EXPECT_EQ(record.slot(1).typeDescriptor, nullptr) << "cleared: the library skips it";
        EXPECT_TRUE(record.areaIsZero(1));

        EXPECT_EQ(record.slot(2).typeDescriptor, answers.text.get());
        EXPECT_EQ(textOf(areaValue<UHandle>(record.slot(2))), "second");
        EXPECT_EQ(referencesOf(answers.text), 2u);
        EXPECT_EQ(delta().variants, 0) << "the answered and cleared slots' variants were released";
        // The text "incoming" went with its variant and "first" with the second answer, which
        // leaves "second".
        EXPECT_EQ(delta().handles, 1) << "only the answer, which the slot owns now";
    }
    // The record's destructor has released the slots' references, so just the test's own remain.
    EXPECT_EQ(referencesOf(answers.number), 1u);
    EXPECT_EQ(referencesOf(answers.text), 1u);
}

// Without the reply flag an answer is host data in the areas like any other, and released with them.
TEST_F(EventHandlerTest, AnswerWithoutReplyIsReleasedToo) {
    auto handler = [](QLRTEvent* event, void* user) -> int32_t {
        UHandle h = hostString("answer");
        return QLRTEventAnswer(event, 0, static_cast<Td*>(user)->get(), &h, sizeof h);
    };
    // Declared before the registration because the handler reads it through the user pointer.
    Td text = Td::of(QL_TYPE_STRING);
    Registration registration(vi(9), 0, handler, &text);
    EventRecord record(vi(9));
    record.addEmpty(u"System.String");
    ASSERT_EQ(EventCallbackVICall(record.bytes()), 0);
    EXPECT_EQ(delta().handles, 0);
    EXPECT_TRUE(record.areaIsZero(0));
    // The text was released by the answer's descriptor, which then stays in the slot for the
    // library to give back.
    EXPECT_EQ(record.slot(0).typeDescriptor, text.get());
}

TEST_F(EventHandlerTest, BadArgumentsAreRefusedAndChangeNothing) {
    EXPECT_EQ(QLRTRegisterEventVI(vi(10), 0, nullptr, nullptr), QLRT_ERR_ARG);
    // Shows that the refused registration left no entry behind.
    EXPECT_EQ(QLRTUnregisterEventVI(vi(10)), QLRT_ERR_NOT_FOUND);
    struct Probe {
        Td number = Td::of(QL_TYPE_I32);
        Td timestamp = Td(QLRTTypeNewTimestamp(QLRT_ALIGN_NATURAL)); // 16 bytes: larger than a data area
        std::vector<int32_t> results;
    } probe;
    auto handler = [](QLRTEvent* event, void* user) -> int32_t {
        auto* p = static_cast<Probe*>(user);
        // Eight bytes, so a size of 8 can be read in full. The size 9 used below must be refused
        // before anything is copied, as it exceeds both this value and the data area.
        const int64_t value = 1;
        auto answer = [&](QLRTEvent* e, int32_t index, IqlTypeDescriptor* td, const void* v, uint32_t size) {
            p->results.push_back(QLRTEventAnswer(e, index, td, v, size));
        };
        answer(nullptr, 0, p->number, &value, 4);
        answer(event, -1, p->number, &value, 4);
        // One past the end: the record has two slots, so only 0 and 1 are valid.
        answer(event, event->numParams, p->number, &value, 4);
        answer(event, 1, p->number, &value, 4); // a null parameter record
        answer(event, 0, nullptr, &value, 4);
        answer(event, 0, p->number, nullptr, 4);
        answer(event, 0, p->number, &value, 0);
        answer(event, 0, p->number, &value, 9);
        // The stated size would fit the area, but the type needs 16 bytes, so checking the size
        // argument alone is not enough.
        answer(event, 0, p->timestamp, &value, 8);
        p->results.push_back(QLRTEventClearSlot(nullptr, 0));
        p->results.push_back(QLRTEventClearSlot(event, -1));
        p->results.push_back(QLRTEventClearSlot(event, event->numParams));
        p->results.push_back(QLRTEventClearSlot(event, 1));
        return 0;
    };
    Registration registration(vi(10), QL_EVENT_REPLY_FLAG, handler, &probe);
    EventRecord record(vi(10));
    record.addInt32(6);
    record.addNullRecord();
    IqlTypeDescriptor* const before = record.slot(0).typeDescriptor;
    const QlVariant* const variant = areaValue<QlVariant*>(record.slot(0));
    ASSERT_EQ(EventCallbackVICall(record.bytes()), 0);
    // Nine answers and four clears. Without this check the loop below would pass with no results
    // at all, for instance if the handler had not run.
    ASSERT_EQ(probe.results.size(), 13u);
    for (size_t i = 0; i < probe.results.size(); ++i)
        EXPECT_EQ(probe.results[i], QLRT_ERR_ARG) << "call " << i;
    // Same descriptor and same variant pointer as before the delivery: a refused call must not
    // have released or replaced anything on its way to the error.
    EXPECT_EQ(record.slot(0).typeDescriptor, before);
    EXPECT_EQ(areaValue<QlVariant*>(record.slot(0)), variant);
    EXPECT_EQ(referencesOf(probe.number), 1u);
    EXPECT_EQ(referencesOf(probe.timestamp), 1u);
    EXPECT_EQ(delta().variants, 1);
}

// Decoding needs memory only beyond its inline room; when that fails the handler is not called, and the
// event's data is still taken as its registration says.
TEST_F(EventHandlerTest, DecodingWithoutMemoryIsNotDelivered) {
    Seen seen;
    Registration registration(vi(11), 0, &Seen::handler, &seen);
    const std::u16string longName(600, u'N');
    // Two separate ways to outgrow the inline room: nine slots with short names, or two slots of
    // which one has a name of 600 characters.
    for (const bool manySlots : {true, false}) {
        SCOPED_TRACE(manySlots);
        EventRecord record(vi(11));
        if (manySlots) {
            for (int32_t i = 0; i < 9; ++i)
                record.addInt32(i);
        } else {
            record.addInt32(1);
            record.addEmpty(longName.c_str());
        }
        // Set only once the record is built, so that the failure hits the decoding and not the
        // test's own allocations. The reset to 0 afterwards keeps an unused failure from reaching
        // later calls.
        QLRTFailNextAllocations(1);
        EXPECT_EQ(EventCallbackVICall(record.bytes()), QLRT_ERR_MEMORY);
        QLRTFailNextAllocations(0);
        EXPECT_EQ(seen.calls, 0);
        EXPECT_EQ(delta().variants, 0) << "the host took the data all the same";
    }
    // The same sizes together, now with memory available, must decode fully. Slot 8 is the ninth
    // number, 8 * 10 = 80, and slot 9 carries the long name.
    EventRecord record(vi(11));
    for (int32_t i = 0; i < 9; ++i)
        record.addInt32(i * 10);
    record.addEmpty(longName.c_str());
    ASSERT_EQ(EventCallbackVICall(record.bytes()), 0);
    ASSERT_EQ(seen.slots.size(), 10u);
    EXPECT_EQ(seen.slots[8].int32Value, 80);
    EXPECT_EQ(seen.slots[9].typeName, std::string(600, 'N'));
}

// Eight raising threads block in one handler at the same time; each gets its own event and its own answer.
TEST_F(EventHandlerTest, ConcurrentDeliveriesToOneHandler) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    struct Shared {
        Td number = Td::of(QL_TYPE_I32);
        std::mutex mutex;
        std::condition_variable cv;
        int inside = 0;
        bool met = false;
        // Atomic because it is raised before the mutex is taken.
        std::atomic<int> calls{0};
    } shared;
    auto handler = [](QLRTEvent* event, void* user) -> int32_t {
        auto* s = static_cast<Shared*>(user);
        ++s->calls;
        {
            // The first events of all threads meet here, so deliveries cannot be serialised.
            std::unique_lock lock(s->mutex);
            // A thread sets met before it leaves its first event, so no thread can count itself in
            // twice and inside stops at eight. Without the flag a second event would raise it to
            // nine, and the equality test would no longer hold for threads still waking up.
            if (!s->met) {
                ++s->inside;
                s->cv.notify_all();
                if (!s->cv.wait_for(lock, std::chrono::seconds(10), [s] { return s->inside == kThreads; }))
                    return 1;
                s->met = true;
            }
        }
        // A different code from the timeout's 1, for an event that was not decoded as the raising
        // thread built it.
        if (event->numParams != 2 || !event->params[1].hasContent) return 2;
        int32_t value = 0;
        std::memcpy(&value, event->params[1].content.data, sizeof value);
        // Mixes the slot's value with the domain so that a swapped event or answer shows. Thread 3
        // in round 2 sends 203 in domain 3 and must read back 203 * 2 + 3 = 409.
        const int32_t answer = value * 2 + event->appDomain;
        return QLRTEventAnswer(event, 0, s->number, &answer, sizeof answer);
    };
    Registration registration(vi(12), QL_EVENT_REPLY_FLAG, handler, &shared);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run; failures is shared by
        // reference and outlives them thanks to the joins.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < kRounds; ++round) {
                EventRecord record(vi(12), t);
                record.addEmpty(u"System.Int32");
                record.addInt32(round * 100 + t);
                if (EventCallbackVICall(record.bytes()) != 0 ||
                    areaValue<int32_t>(record.slot(0)) != (round * 100 + t) * 2 + t)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(shared.calls.load(), kThreads * kRounds);
    // After 1600 answers just the test's reference is left: each record gave back the one its slot
    // had received.
    EXPECT_EQ(referencesOf(shared.number), 1u);
}

// ---- Cookies of attached domains -------------------------------------------------------------------

struct Closed {
    // Logs the close calls made through a domain's entry table. The state is static because the
    // entry receives no user pointer, so tests share it and must empty it with take().
    static std::mutex mutex;
    static std::vector<std::pair<int32_t, int32_t>> calls;
    static uint32_t releaseInside; // a cookie the close releases in turn, re-entering the host

    static int32_t QL_STDCALL close(int32_t instance, int32_t removeFromSyncTable) {
        {
            std::lock_guard lock(mutex);
            calls.emplace_back(instance, removeFromSyncTable);
        }
        // Set to zero before the call, so the nested close finds nothing more to release and the
        // recursion stops after one level.
        if (uint32_t cookie = std::exchange(releaseInside, 0)) DNReleaseCookie(cookie);
        return 1; // a failing close changes nothing for the host
    }
    static std::vector<std::pair<int32_t, int32_t>> take() {
        std::lock_guard lock(mutex);
        // Empties the log as it returns it, so each check sees only the closes since the previous
        // one.
        return std::exchange(calls, {});
    }
};
std::mutex Closed::mutex;
std::vector<std::pair<int32_t, int32_t>> Closed::calls;
uint32_t Closed::releaseInside = 0;

// Attaches a domain's entry table for the scope of a test.
class AttachedDomain {
  public:
    // Only the close entry is filled in; the rest of the table stays zero. The table is a member,
    // so it remains valid until the destructor detaches the domain. Emptying the log drops closes
    // left by an earlier test.
    explicit AttachedDomain(int32_t domain) : m_domain(domain) {
        m_setup.DNCloseInstance = &Closed::close;
        QLRTAttachDomain(domain, &m_setup);
        Closed::take();
    }
    AttachedDomain(const AttachedDomain&) = delete;
    AttachedDomain& operator=(const AttachedDomain&) = delete;
    // A null table detaches the domain, and doing so twice is fine: one test detaches early and
    // still ends here.
    ~AttachedDomain() { QLRTAttachDomain(m_domain, nullptr); }

  private:
    int32_t m_domain;
    QLAppDomainSetup m_setup{};
};

using DomainTest = HostTest;
using Calls = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(DomainTest, ReleasingACookieClosesItsObjectInAnAttachedDomain) {
    AttachedDomain attached(5);
    uint32_t mine = 0, other = 0;
    ASSERT_EQ(DNAllocCookieForObject(5, 0x101, 0, &mine), 0);
    // Same kind of cookie in a domain without an entry table: its release succeeds, but there is
    // nobody to tell.
    ASSERT_EQ(DNAllocCookieForObject(6, 0x202, 1, &other), 0);
    EXPECT_EQ(DNReleaseCookie(mine), 0);
    EXPECT_EQ(Closed::take(), (Calls{{0x101, 0}}));
    EXPECT_EQ(DNReleaseCookie(other), 0);
    EXPECT_EQ(Closed::take(), Calls{}) << "domain 6 is not attached";
    // A released cookie is unknown to the host from then on; this is the one rejected call the
    // next line accounts for.
    EXPECT_EQ(DNReleaseCookie(mine), QLRT_ERR_NOT_FOUND);
    expectRejections(1);
    EXPECT_EQ(Closed::take(), Calls{}) << "released once, closed once";

    // The close may call the host back, down to releasing another cookie.
    uint32_t outer = 0, inner = 0;
    ASSERT_EQ(DNAllocCookieForObject(5, 0x303, 0, &outer), 0);
    ASSERT_EQ(DNAllocCookieForObject(5, 0x404, 0, &inner), 0);
    // Releasing outer closes 0x303, and from inside that close inner is released too. Each close
    // is logged before it nests, which fixes the order expected below.
    Closed::releaseInside = inner;
    EXPECT_EQ(DNReleaseCookie(outer), 0);
    EXPECT_EQ(Closed::take(), (Calls{{0x303, 0}, {0x404, 0}}));

    // Detaching affects only the notification: cookies of the domain can still be allocated and
    // released.
    QLRTAttachDomain(5, nullptr);
    ASSERT_EQ(DNAllocCookieForObject(5, 0x505, 0, &mine), 0);
    EXPECT_EQ(DNReleaseCookie(mine), 0);
    EXPECT_EQ(Closed::take(), Calls{}) << "forgotten";
}

// Host data that holds a cookie the host frees closes its object when released; a cookie the library frees
// stays with the library until it releases it.
TEST_F(DomainTest, ReleasedHostDataClosesHostFreedCookies) {
    AttachedDomain attached(5);
    uint32_t libraryCookie = 0;
    {
        QLTypeInfo info = typeInfoOf(u"System.Object");
        QlVariant* hostFreed = nullptr;
        QlVariant* libraryFreed = nullptr;
        IqlTypeDescriptor* td = nullptr;
        void* data = nullptr;
        ASSERT_EQ(InitQlVarToDNTypeAndGetContents(5, &info, &hostFreed, &td, &data), 0);
        // The variant keeps its own reference on the content type, so this one can go at once and
        // td can be reused for the second variant.
        QLRTTypeRelease(td);
        // The third argument decides who frees the cookie: 1 for the host, together with the data
        // that holds it, 0 for the library. Here the cookie is written straight into the variant's
        // content.
        ASSERT_EQ(DNAllocCookieForObject(5, 0x606, 1, static_cast<uint32_t*>(data)), 0);
        ASSERT_EQ(InitQlVarToDNTypeAndGetContents(5, &info, &libraryFreed, &td, &data), 0);
        QLRTTypeRelease(td);
        ASSERT_EQ(DNAllocCookieForObject(5, 0x707, 0, &libraryCookie), 0);
        // The cookie is also kept in a local, because the variant's content is gone after the
        // destroy and the library's cookie is still to be released.
        std::memcpy(data, &libraryCookie, sizeof libraryCookie);
        EXPECT_EQ(QlVariantDestroy(hostFreed), 0);
        EXPECT_EQ(QlVariantDestroy(libraryFreed), 0);
    }
    // Both variants were destroyed, yet only the host-freed cookie closed its object. The release
    // that follows still succeeds, which proves that the other cookie remained valid.
    EXPECT_EQ(Closed::take(), (Calls{{0x606, 0}}));
    EXPECT_EQ(DNReleaseCookie(libraryCookie), 0);
    EXPECT_EQ(Closed::take(), (Calls{{0x707, 0}}));
}

} // namespace
