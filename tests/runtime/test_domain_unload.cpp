// Unloading a domain the library serves, through the entries: the runtime does not survive it (a domain that
// unloads itself ends the process), so every route to it is refused before the call runs and the domain
// keeps working. Domains the library does not serve still unload, and the root domain is refused by the
// runtime itself.
#include "ObjectCalls.h"

#include "core/ObjectId.h"
#include "entry/CrossDomainServer.h"
#include "platform/Managed.h"
#include "platform/ManagedScope.h"

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <mono/metadata/reflection.h>

using namespace qltest;

namespace {

using ql::mono::Method;

// These descriptors are looked up by signature text, so the parameter list picks the overload.
// kUnload and kInternalUnload are never called directly in these tests. They are only turned into
// MethodInfo objects, because calling them here would bypass the table whose refusal is being
// checked.
const Method kCurrentDomain{"mscorlib", "System", "AppDomain", "get_CurrentDomain()"};
const Method kUnload{"mscorlib", "System", "AppDomain", "Unload(System.AppDomain)"};
// Takes the numeric id of a domain instead of its object, so a refusal on this route has to work
// back from a number to the domain it names.
const Method kInternalUnload{"mscorlib", "System", "AppDomain", "InternalUnload(int)"};
const Method kFriendlyName{"mscorlib", "System", "AppDomain", "get_FriendlyName()"};
const Method kTypeGetType{"mscorlib", "System", "Type", "GetType(string)"};
// How the runtime itself hands one domain's object to another: a remoting proxy.
const Method kGetDomainProxy{"mscorlib", "System.Runtime.Remoting", "RemotingServices",
                             "GetDomainProxy(System.AppDomain)"};

// Appears twice in an expected member error: once at the head of the refusal sentence and once in
// the bold tag at its end.
const char* const kRefusedType = "System.InvalidOperationException";

// For "unload-home" this gives: System.InvalidOperationException: The application domain
// "unload-home" is served by this library and cannot be unloaded. The domain named is the one that
// would have been unloaded, which need not be the one that made the call.
std::string refusal(const std::string& domain) {
    return std::string(kRefusedType) + ": The application domain \"" + domain +
           "\" is served by this library and cannot be unloaded.";
}
// The host's text for a member call that the refusal stopped.
std::string refusedText(const std::string& call, const std::string& domain) {
    // The tests compare the whole text for equality, so the comma, the parentheses and the append
    // tag are part of what is pinned down here.
    return call + ", (" + refusal(domain) + ") <append><b>" + kRefusedType + "</b>";
}

// DNInvokeMethod of `table` on a class of mscorlib.
Reply invokeIn(const QLAppDomainSetup& table, std::int32_t kind, const char16_t* type, std::int32_t target,
               const char16_t* method, std::vector<Param>& params) {
    // The entry takes parallel arrays, one element per parameter, with the return value in slot 0.
    // The four vectors must therefore stay the same length and order as params.
    std::vector<QLAssembly*> assemblies;
    std::vector<const char16_t*> types;
    std::vector<std::int32_t> flags, ids;
    for (const Param& p : params) {
        assemblies.push_back(p.assembly->get());
        types.push_back(p.type);
        flags.push_back(p.flags);
        ids.push_back(p.id);
    }
    // Starts null, so a call that writes no text hands replyOf a null handle along with its code.
    LStrHandle error = nullptr;
    const std::int32_t code = table.DNInvokeMethod(
        kind, corlib().get(), type, target, method, static_cast<std::int32_t>(params.size()),
        assemblies.data(), types.data(), flags.data(), ids.data(), &error);
    // The handles are copied back whatever the code was. On success params[0].id is the result,
    // and after a refusal the callers use the same copy to see that nothing was written.
    for (std::size_t i = 0; i < params.size(); ++i)
        params[i].id = ids[i];
    return replyOf(code, error);
}

// A domain with an initialised server, made once per program, and calls through its table.
class Served {
  public:
    // Built on the first call and shared by the tests after that. Nothing here takes the domain
    // down again, so each test has to leave it able to answer.
    static Served& home() {
        static Served domain(u"unload-home", 5);
        return domain;
    }
    static Served& other() {
        static Served domain(u"unload-other", 6);
        return domain;
    }

    // The opaque server handle is viewed as the library's own class, which gives the tests the
    // MonoDomain to enter.
    MonoDomain* domain() const { return reinterpret_cast<ql::CrossDomainServer*>(m_server)->domain(); }
    const QLAppDomainSetup& table() const { return m_table; }

    // A handle of this domain for what `make` returns, made inside the domain.
    std::int32_t handle(const std::function<MonoObject*()>& make) const {
        // The scope has to be open before make runs, since the helpers passed in work on the
        // current domain. The object and its handle then both belong to this domain, whichever
        // domain the caller was in.
        ql::mono::ManagedScope there(domain());
        return ql::ObjectId(make()).ToNative();
    }

    // Handles in params must come from handle() of the same Served, because the call is answered
    // by this domain's table.
    Reply invoke(std::int32_t kind, const char16_t* type, std::int32_t target, const char16_t* method,
                 std::vector<Param>& params) const {
        return invokeIn(m_table, kind, type, target, method, params);
    }

    // The domain still answers: Math.Max through its table, and its own friendly name.
    void expectWorking() const {
        // Slot 0 receives the result and the other two carry 3 and 9, so a working domain answers
        // 9.
        std::vector<Param> max{{&corlib(), u"System.Int32"},
                               {&corlib(), u"System.Int32", 0, handle([] { return ql::mono::boxInt32(3); })},
                               {&corlib(), u"System.Int32", 0, handle([] { return ql::mono::boxInt32(9); })}};
        Reply reply = invoke(kStatic, u"System.Math", 0, u"Max", max);
        // A fatal assertion ends only this helper. The calling test carries on, which lets a loop
        // over routes report the later ones too.
        ASSERT_EQ(reply.code, 0) << reply.text;
        // Opened only after the call, so the entry itself is reached from the caller's domain. The
        // result handle is then read inside the domain that made it.
        ql::mono::ManagedScope there(domain());
        EXPECT_EQ(ql::mono::unbox<std::int32_t>(ql::ObjectId(max[0].id).Target()), 9);
        // A right answer from Math.Max does not show which domain gave it. Comparing the friendly
        // name with the one given at creation catches another domain answering in its place.
        EXPECT_EQ(
            ql::mono::toU16(reinterpret_cast<MonoString*>(kFriendlyName.call(kCurrentDomain.call(nullptr)))),
            m_name);
    }

    std::string name() const { return u8(m_name); }

  private:
    // The order matters: the runtime must be running before a server is created, and initialising
    // the server fills m_table. A failure aborts the whole program, since every test that uses
    // this object would have no table to call through.
    Served(std::u16string name, std::int32_t number) : m_name(std::move(name)) {
        defaultTable(); // the runtime runs
        m_server = QLCreateServer(m_name.c_str(), nullptr);
        if (!m_server || QLInitializeServer(m_server, number, &m_table, nullptr) != 0) std::abort();
    }

    std::u16string m_name;
    QLServer* m_server = nullptr;
    // Zeroed until QLInitializeServer fills it, which the constructor requires before it returns.
    QLAppDomainSetup m_table{};
};

// The answer depends on the ManagedScope in force. Passed to Served::handle it yields that
// domain's object, and called bare it yields the one the test is in.
MonoObject* currentDomain() {
    return kCurrentDomain.call(nullptr);
}
// The reflection object is made for the current domain, so this too has to run inside the domain
// that will use it.
MonoObject* methodInfoOf(const Method& method) {
    return reinterpret_cast<MonoObject*>(mono_method_get_object(mono_domain_get(), method.get(), nullptr));
}
// GetType returns null for a name it cannot find. The names used here carry no assembly, so they
// have to be types that mscorlib itself can supply.
MonoObject* typeNamed(const char16_t* name) {
    return kTypeGetType.call(nullptr, ql::mono::str(name));
}
MonoObject* array(std::initializer_list<MonoObject*> items) {
    return reinterpret_cast<MonoObject*>(ql::mono::objectArray(items));
}

// Slot 0 is the void return and slot 1 the domain to unload. returnSlot lets a test start with a
// live handle in the return slot, to see whether a refused call disturbs it.
std::vector<Param> unloadCall(std::int32_t domain, std::int32_t returnSlot = 0) {
    return {{&corlib(), u"System.Void", 0, returnSlot}, {&corlib(), u"System.AppDomain", 0, domain}};
}

// Every route to unloading the calling domain, each refused with the runtime's InvalidOperationException
// inside the member error, and the domain working after each.
TEST(DomainUnload, EveryRouteToUnloadingTheCallingDomainIsRefused) {
    const Served& home = Served::home();
    // This one handle serves most of the routes below, so each refusal must leave it usable for
    // the next.
    const std::int32_t self = home.handle(currentDomain);
    const std::int32_t unload = home.handle([] { return methodInfoOf(kUnload); });
    const std::int32_t actionType =
        home.handle([] { return typeNamed(u"System.Action`1[System.AppDomain]"); });
    std::int32_t action = 0;
    {
        // CreateDelegate with a type and a method but no first argument. The domain is supplied
        // only when the delegate is invoked, so this creation has to succeed and the refusal has
        // to come later.
        std::vector<Param> make{{&corlib(), u"System.Delegate"},
                                {&corlib(), u"System.Type", 0, actionType},
                                {&corlib(), u"System.Reflection.MethodInfo", 0, unload}};
        Reply made = home.invoke(kStatic, u"System.Delegate", 0, u"CreateDelegate", make);
        ASSERT_EQ(made.code, 0) << "an unbound delegate names no domain yet: " << made.text;
        // Kept as the target of the Invoke, BeginInvoke and DynamicInvoke routes.
        action = make[0].id;
    }
    // The calls name the type in its short form, but the expected error text carries the full
    // name, with the type argument qualified by its assembly.
    const std::string actionName = "System.Action`1[[System.AppDomain, mscorlib, Version=4.0.0.0, "
                                   "Culture=neutral, PublicKeyToken=b77a5c561934e089]]";

    // One way to reach the unload: the call as DNInvokeMethod takes it, plus the opening words
    // expected in its error text. Slot 0 of params starts at zero so that a written result would
    // show.
    struct Route {
        const char* name;
        std::int32_t kind;
        const char16_t* type;
        std::int32_t target;
        const char16_t* method;
        std::vector<Param> params;
        std::string call;
    };
    std::vector<Route> routes;
    routes.push_back({"AppDomain.Unload", kStatic, u"System.AppDomain", 0, u"Unload", unloadCall(self),
                      "Error calling static method System.AppDomain.Unload"});
    // The method called is MethodInfo.Invoke, and the unload appears only as its target. The
    // domain is one level further down, inside the object array, so checking the outer method or
    // its direct arguments is not enough.
    routes.push_back({"MethodInfo.Invoke",
                      kInstance,
                      u"System.Reflection.MethodInfo",
                      unload,
                      u"Invoke",
                      {{&corlib(), u"System.Object"},
                       {&corlib(), u"System.Object"},
                       {&corlib(), u"System.Object[]", 0,
                        home.handle([&] { return array({ql::ObjectId(self).Target()}); })}},
                      "Error calling method System.Reflection.MethodInfo.Invoke"});
    // The array holds a boxed domain id and no AppDomain object, yet the expected text still names
    // the domain.
    routes.push_back({"the internal worker through MethodInfo.Invoke",
                      kInstance,
                      u"System.Reflection.MethodInfo",
                      home.handle([] { return methodInfoOf(kInternalUnload); }),
                      u"Invoke",
                      {{&corlib(), u"System.Object"},
                       {&corlib(), u"System.Object"},
                       {&corlib(), u"System.Object[]", 0, home.handle([] {
                            // Runs inside handle()'s scope, so mono_domain_get() is the served
                            // domain and not the one the test started in.
                            return array({ql::mono::boxInt32(mono_domain_get_id(mono_domain_get()))});
                        })}},
                      "Error calling method System.Reflection.MethodInfo.Invoke"});
    routes.push_back({"a delegate's Invoke", kInstance, u"System.Action`1[System.AppDomain]", action,
                      u"Invoke", unloadCall(self), "Error calling method " + actionName + ".Invoke"});
    // BeginInvoke would run the unload on a thread pool thread after the entry had returned, so it
    // has to be stopped when it is started.
    routes.push_back({"a delegate's BeginInvoke",
                      kInstance,
                      u"System.Action`1[System.AppDomain]",
                      action,
                      u"BeginInvoke",
                      {{&corlib(), u"System.IAsyncResult"},
                       {&corlib(), u"System.AppDomain", 0, self},
                       {&corlib(), u"System.AsyncCallback"},
                       {&corlib(), u"System.Object"}},
                      "Error calling method " + actionName + ".BeginInvoke"});
    routes.push_back({"Delegate.DynamicInvoke",
                      kInstance,
                      u"System.Delegate",
                      action,
                      u"DynamicInvoke",
                      {{&corlib(), u"System.Object"}, {&corlib(), u"System.Object[]", 0, home.handle([&] {
                                                           return array({ql::ObjectId(self).Target()});
                                                       })}},
                      "Error calling method System.Delegate.DynamicInvoke"});
    // The method is found by name, and the lower-case "unload" matches only through IgnoreCase.
    // The flags add up as 0x100 + 0x1 + 0x8 + 0x10 = 0x119. A comparison by exact spelling would
    // let this route through.
    routes.push_back({"Type.InvokeMember, the name in another case",
                      kInstance,
                      u"System.Type",
                      home.handle([] { return typeNamed(u"System.AppDomain"); }),
                      u"InvokeMember",
                      {{&corlib(), u"System.Object"},
                       {&corlib(), u"System.String", 0,
                        home.handle([] { return reinterpret_cast<MonoObject*>(ql::mono::str(u"unload")); })},
                       // InvokeMethod | IgnoreCase | Static | Public
                       {&corlib(), u"System.Reflection.BindingFlags", 0,
                        home.handle([] { return ql::mono::boxInt32(0x119); })},
                       {&corlib(), u"System.Reflection.Binder"},
                       {&corlib(), u"System.Object"},
                       {&corlib(), u"System.Object[]", 0,
                        home.handle([&] { return array({ql::ObjectId(self).Target()}); })}},
                      "Error calling method System.Type.InvokeMember"});
    // Bound to the domain, a delegate could unload it from any thread later (DoCallBack, a timer).
    routes.push_back({"binding a delegate to the domain",
                      kStatic,
                      u"System.Delegate",
                      0,
                      u"CreateDelegate",
                      {{&corlib(), u"System.Delegate"},
                       {&corlib(), u"System.Type", 0,
                        home.handle([] { return typeNamed(u"System.CrossAppDomainDelegate"); })},
                       {&corlib(), u"System.Object", 0, self},
                       {&corlib(), u"System.Reflection.MethodInfo", 0, unload}},
                      "Error calling static method System.Delegate.CreateDelegate"});
    // The same binding asked of the MethodInfo itself: the domain is the delegate's first argument
    // and the method is the call's target.
    routes.push_back({"binding a delegate to the domain through its MethodInfo",
                      kInstance,
                      u"System.Reflection.MethodInfo",
                      unload,
                      u"CreateDelegate",
                      {{&corlib(), u"System.Delegate"},
                       {&corlib(), u"System.Type", 0,
                        home.handle([] { return typeNamed(u"System.CrossAppDomainDelegate"); })},
                       {&corlib(), u"System.Object", 0, self}},
                      "Error calling method System.Reflection.MethodInfo.CreateDelegate"});

    // The domain is checked after each route and under that route's trace, so damage is reported
    // against the route that caused it.
    for (Route& route : routes) {
        SCOPED_TRACE(route.name);
        Reply reply = home.invoke(route.kind, route.type, route.target, route.method, route.params);
        EXPECT_EQ(reply.code, 1172);
        EXPECT_EQ(reply.text, refusedText(route.call, home.name()));
        EXPECT_EQ(route.params[0].id, 0) << "nothing came back";
        home.expectWorking();
    }
}

// The return slot starts with a live handle to a boxed 17. A refused call must neither release it
// nor overwrite it, and the argument's handle must still lead to the same domain object.
TEST(DomainUnload, RefusalLeavesTheHostsHandlesAsTheyWere) {
    const Served& home = Served::home();
    const std::int32_t self = home.handle(currentDomain);
    const std::int32_t slot = home.handle([] { return ql::mono::boxInt32(17); });
    std::vector<Param> call = unloadCall(self, slot);
    Reply reply = home.invoke(kStatic, u"System.AppDomain", 0, u"Unload", call);
    EXPECT_EQ(reply.code, 1172);
    EXPECT_EQ(call[0].id, slot);
    EXPECT_EQ(call[1].id, self);
    // Both handles belong to the served domain, so they are resolved inside it. Equal numbers
    // alone would not show that the objects behind them are still there.
    ql::mono::ManagedScope there(home.domain());
    EXPECT_EQ(ql::mono::unbox<std::int32_t>(ql::ObjectId(slot).Target()), 17)
        << "the return slot is still live";
    EXPECT_EQ(ql::ObjectId(self).Target(), currentDomain());
}

// Another served domain's object reaches this one as the runtime passes domains around: as a proxy. Let
// through, the unload succeeds and the other domain's table goes on answering from the root domain; refused,
// the text names the domain that would have gone, and both go on working as themselves.
TEST(DomainUnload, AnotherServedDomainIsRefusedThroughItsProxy) {
    const Served& home = Served::home();
    const Served& other = Served::other();
    MonoObject* otherDomain = nullptr;
    {
        // The object is fetched while the other domain is current. The proxy for it is then made
        // inside home, because handle() enters home before it calls GetDomainProxy.
        ql::mono::ManagedScope there(other.domain());
        otherDomain = currentDomain();
    }
    const std::int32_t proxy = home.handle([&] { return kGetDomainProxy.call(nullptr, otherDomain); });
    std::vector<Param> call = unloadCall(proxy);
    Reply reply = home.invoke(kStatic, u"System.AppDomain", 0, u"Unload", call);
    EXPECT_EQ(reply.code, 1172);
    // Home's table took the call, but the name in the text must be the other domain's.
    EXPECT_EQ(reply.text, refusedText("Error calling static method System.AppDomain.Unload", other.name()));
    home.expectWorking();
    other.expectWorking();
}

// What stays the host's: a domain it made itself unloads, from a served domain and from the root domain, and
// the root domain's own refusal is the runtime's.
TEST(DomainUnload, DomainsTheLibraryDoesNotServeStillUnload) {
    struct Caller {
        const char* name;
        const QLAppDomainSetup& table;
        MonoDomain* domain;
    };
    const Served& home = Served::home();
    // Must come before the caller table, whose second row takes mono_domain_get() to be the root
    // domain.
    InDefaultDomain scope;
    const Caller callers[] = {{"from a served domain", home.table(), home.domain()},
                              {"from the root domain", defaultTable(), mono_domain_get()}};
    const Method kCreateDomain{"mscorlib", "System", "AppDomain", "CreateDomain(string)"};
    for (const Caller& caller : callers) {
        SCOPED_TRACE(caller.name);
        std::int32_t made = 0;
        {
            // The new domain is created from inside the caller's domain, so the handle is valid
            // for the table that receives the unload. The scope closes before the call is made.
            ql::mono::ManagedScope there(caller.domain);
            made = ql::ObjectId(kCreateDomain.call(nullptr, ql::mono::str(u"made-by-the-host"))).ToNative();
        }
        std::vector<Param> call = unloadCall(made);
        Reply reply = invokeIn(caller.table, kStatic, u"System.AppDomain", 0, u"Unload", call);
        EXPECT_EQ(reply.code, 0) << reply.text;
    }
    home.expectWorking();

    // Still under InDefaultDomain, so currentDomain() is the root domain's object.
    std::vector<Param> root = unloadCall(handleOf(currentDomain()));
    Reply reply = invokeMethod(kStatic, u"System.AppDomain", 0, u"Unload", root, corlib());
    EXPECT_EQ(reply.code, 1172);
    // The code is 1172 here as well as for the library's own refusal, so only the exception type
    // in the text shows that the runtime was the one to refuse.
    EXPECT_NE(reply.text.find("System.CannotUnloadAppDomainException: The default appdomain can not be "
                              "unloaded."),
              std::string::npos)
        << reply.text;
    // The root domain must still answer after its refusal: the larger of 2 and 5 comes back as 5.
    std::vector<Param> max{{&corlib(), u"System.Int32"},
                           {&corlib(), u"System.Int32", 0, intHandle(2)},
                           {&corlib(), u"System.Int32", 0, intHandle(5)}};
    EXPECT_EQ(invokeMethod(kStatic, u"System.Math", 0, u"Max", max, corlib()).code, 0);
    EXPECT_EQ(show(max[0].id), "System.Int32: 5");
}

} // namespace
