// DllForceTerm while host threads are inside entries: every call either finishes with its right answer or
// is refused with 1172 and the shut-down text, calls blocked inside the host finish, later calls are all
// refused, and nothing hangs or crashes. The runtime cannot start twice in one process, so this program
// holds this one test only.
#include "HostBlock.h"
#include "Workload.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qltest::stress {
namespace {

const std::string kShutDown = "the .NET runtime of this library has been shut down";

// The answers of one thread's calls in order: right answers, then only refusals once one came; a call begun
// after DllForceTerm returned must be refused.
class Answers {
  public:
    Answers(Failures& failures, std::string who, const std::atomic<bool>& termDone)
        : m_failures(failures), m_who(std::move(who)), m_termDone(termDone) {}
    // Makes the call; whether it was answered (and so its outputs can be used).
    template <typename Call> bool take(const char* name, Call&& call) {
        const bool afterTerm = m_termDone.load();
        const Reply reply = call();
        if (reply.code == 0 && !m_refused && !afterTerm) return true;
        if (reply.code == 1172 && reply.text == kShutDown) {
            m_refused = true;
            return false;
        }
        const char* when = m_refused ? " after a refusal" : afterTerm ? " after DllForceTerm returned" : "";
        m_failures.add(m_who + ", " + name + when + ": " + describe(reply));
        m_refused = true;
        return false;
    }
    void wrong(const std::string& what) { m_failures.add(m_who + ": " + what); }
    bool refused() const { return m_refused; }

  private:
    Failures& m_failures;
    std::string m_who;
    const std::atomic<bool>& m_termDone;
    bool m_refused = false;
};

// Square(x) through the entries until the runtime refuses, counting the squares answered.
void squareUntilRefused(Caller& caller, Answers& answers, std::atomic<std::int64_t>& squares) {
    Descriptor i32 = Descriptor::of(QL_TYPE_I32);
    for (std::int32_t x = 1; !answers.refused(); x = x % 40000 + 1) {
        std::int32_t in = x, id = 0;
        if (!answers.take("convert in", [&] { return caller.toDotNet(&in, i32, id); })) break;
        std::vector<Arg> args{{&mscorlib(), u"System.Int32"}, {&mscorlib(), u"System.Int32", id}};
        const bool called = answers.take("Square", [&] { return caller.invoke(0, u"Square", args); });
        const std::int32_t closed = caller.close(id);
        if (closed != 0 && closed != 1172) answers.wrong("close answered " + std::to_string(closed));
        if (!called) break;
        std::int32_t out = 0;
        if (!answers.take("convert out", [&] { return caller.toHost(args[0].id, &out, i32, true); })) break;
        if (out != x * x) answers.wrong("Square(" + std::to_string(x) + ") gave " + std::to_string(out));
        ++squares;
    }
}

std::int32_t answer77(QLRTEvent* event) {
    Descriptor i32 = Descriptor::of(QL_TYPE_I32);
    const std::int32_t answer = 77;
    return QLRTEventAnswer(event, 0, i32, &answer, sizeof answer);
}

std::int32_t blockThenAnswer(QLRTEvent* event, void* user) {
    static_cast<HostBlock*>(user)->arriveAndWait();
    return answer77(event);
}

// The host thread that shuts the runtime down from inside its own event callback, when told to.
struct Terminator {
    HostBlock go;
    std::atomic<bool>* done = nullptr;
    std::int32_t result = -1;
    double waited = 0;
};

std::int32_t terminateThenAnswer(QLRTEvent* event, void* user) {
    auto* t = static_cast<Terminator*>(user);
    t->go.arriveAndWait();
    const auto start = std::chrono::steady_clock::now();
    t->result = DllForceTerm();
    t->waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *t->done = true;
    return answer77(event);
}

// Raises the counter's event, whose host callback is `handler`: "" when the raise finished with the
// callback's answer and the next call was refused.
std::string raiseInside(Caller& caller, QLRTEventHandler handler, void* user, int index) {
    void* vi = reinterpret_cast<void*>(static_cast<std::intptr_t>(0x900000 + index));
    if (QLRTRegisterEventVI(vi, QL_EVENT_REPLY_FLAG, handler, user) != 0) return "host registration";
    std::vector<std::int32_t> none;
    std::int32_t counter = 0;
    if (const Reply r = caller.create(none, counter); r.code != 0) return "create: " + describe(r);
    if (const Reply r = caller.registerEvent(true, counter, vi, nullptr, QL_EVENT_REPLY_FLAG); r.code != 0)
        return "register: " + describe(r);
    std::vector<Arg> args{{&mscorlib(), u"System.Int32"},
                          {&mscorlib(), u"System.Int32", caller.intId(index)},
                          {&mscorlib(), u"System.String", caller.textId("inside")}};
    const Reply raised = caller.invoke(counter, u"Raise", args);
    if (raised.code != 0) return "a raise already inside was not let finish: " + describe(raised);
    // Its result handle was made before the doors closed; reading it now is refused.
    std::int32_t out = 0;
    Descriptor i32 = Descriptor::of(QL_TYPE_I32);
    const Reply read = caller.toHost(args[0].id, &out, i32, true);
    if (read.code != 1172 || read.text != kShutDown)
        return "after DllForceTerm a call answered " + describe(read);
    return {};
}

// Counts the events of a counter that keeps pulsing on the runtime's own threads.
std::int32_t countPulse(QLRTEvent*, void* user) {
    static_cast<std::atomic<int>*>(user)->fetch_add(1);
    return 0;
}

// Registers for the pulses of a new counter that raises them by itself every few milliseconds.
std::string startPulses(Caller& caller, std::atomic<int>& pulses) {
    void* vi = reinterpret_cast<void*>(static_cast<std::intptr_t>(0x9A0000));
    if (QLRTRegisterEventVI(vi, 0, &countPulse, &pulses) != 0) return "host registration";
    std::vector<std::int32_t> none;
    std::int32_t counter = 0;
    if (const Reply r = caller.create(none, counter); r.code != 0) return "create: " + describe(r);
    if (const Reply r = caller.registerEvent(true, counter, vi, nullptr, 0); r.code != 0)
        return "register: " + describe(r);
    std::vector<Arg> args{{&mscorlib(), u"System.Void"}, {&mscorlib(), u"System.Int32", caller.intId(5)}};
    if (const Reply r = caller.invoke(counter, u"StartPulsing", args); r.code != 0)
        return "start: " + describe(r);
    return {};
}

TEST(ForceTerm, CallsInsideFinishOrAreRefusedAndNothingHangs) {
    constexpr int kBusy = 8;
    constexpr int kBlocked = 4;
    // Nothing may hang: a stuck run ends the program with its own message instead of a ctest timeout. The
    // flag outlives the test, as the watchdog does.
    static std::atomic<bool> finished{false};
    std::thread([] {
        for (int i = 0; i < 1200 && !finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!finished.load()) {
            std::fprintf(stderr, "DllForceTerm: still running after 120 s: something hangs\n");
            _exit(2);
        }
    }).detach();

    const std::vector<Domain>& all = domains(3);
    std::atomic<int> pulses{0};
    {
        Caller caller(all[0]);
        ASSERT_EQ(startPulses(caller, pulses), "");
        for (int i = 0; i < 2000 && pulses.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(pulses.load(), 0) << "the counter pulses by itself";
    }
    Failures failures;
    std::atomic<bool> termDone{false};
    std::atomic<std::int64_t> squares{0};
    std::atomic<int> running{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kBusy; ++i)
        threads.emplace_back([&, i] {
            Caller caller(all[i % all.size()]);
            Answers answers(failures, "busy thread " + std::to_string(i), termDone);
            ++running;
            squareUntilRefused(caller, answers, squares);
        });
    HostBlock block;
    for (int i = 0; i < kBlocked; ++i)
        threads.emplace_back([&, i] {
            Caller caller(all[i % all.size()]);
            if (const std::string wrong = raiseInside(caller, &blockThenAnswer, &block, i); !wrong.empty())
                failures.add("blocked thread " + std::to_string(i) + ": " + wrong);
        });
    Terminator terminator;
    terminator.done = &termDone;
    threads.emplace_back([&] {
        Caller caller(all[2]);
        if (const std::string wrong = raiseInside(caller, &terminateThenAnswer, &terminator, kBlocked);
            !wrong.empty())
            failures.add("the thread calling DllForceTerm: " + wrong);
    });
    ASSERT_TRUE(block.waitForArrivals(kBlocked)) << failures.first();
    ASSERT_TRUE(terminator.go.waitForArrivals(1)) << failures.first();
    while (running.load() < kBusy || squares.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // DllForceTerm, from inside a callback, waits for the calls blocked in the host, let go a moment later,
    // but not for its own.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        block.open();
    });
    terminator.go.open();
    opener.join();
    for (auto& thread : threads)
        thread.join();

    // Every way in is closed now, on threads old and new.
    const auto refusedEverywhere = [&] {
        Caller caller(all[1]);
        std::int32_t id = 0, x = 3;
        Descriptor i32 = Descriptor::of(QL_TYPE_I32);
        const Reply reply = caller.toDotNet(&x, i32, id);
        EXPECT_EQ(reply.code, 1172);
        EXPECT_EQ(reply.text, kShutDown);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(caller.close(12345), 1172);
    };
    refusedEverywhere();
    std::thread(refusedEverywhere).join();
    // Events raised by the runtime's own threads no longer reach the host either.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int pulsesAfterClose = pulses.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pulses.load(), pulsesAfterClose) << "an event reached the host after DllForceTerm";
    EXPECT_EQ(DllForceTerm(), 0) << "a second DllForceTerm";
    EXPECT_NE(DllEnsureInit(), 0) << "the runtime cannot start again";
    EXPECT_EQ(QLCreateServer(u"after", nullptr), nullptr);
    finished = true;

    std::printf(
        "force term: %lld squares answered by %d busy threads before the doors closed; DllForceTerm, "
        "called inside an event callback, returned after %.3f s with %d calls blocked in the host let "
        "finish\n",
        static_cast<long long>(squares.load()), kBusy, terminator.waited, kBlocked);
    EXPECT_EQ(failures.count(), 0) << failures.first();
    EXPECT_EQ(terminator.result, 0);
    EXPECT_GT(terminator.waited, 0.2) << "DllForceTerm returned before the calls inside had finished";
    // Waiting for its own call would last until the give-up point, 5 s on.
    EXPECT_LT(terminator.waited, 4.5) << "DllForceTerm waited for the call it was made from";
}

} // namespace
} // namespace qltest::stress
