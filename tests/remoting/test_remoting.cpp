// .NET Remoting between two processes: a client domain whose configuration file names a client-activated
// and a well-known type of a fixture server running in its own mono process on 127.0.0.1.
#include "ObjectHost.h"
#include "RemoteServer.h"

#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

using namespace qltest;

const TypeRef kInt = TypeRef::core(u"System.Int32");
const TypeRef kString = TypeRef::core(u"System.String");

// One client domain for one server: its own directory, configuration and entry table.
class ClientDomain {
  public:
    // m_directory is initialised before this body runs, so the configuration file and the assembly
    // copy exist when the domain is created from them.
    explicit ClientDomain(int port) : m_directory(port) {
        static int count = 0;
        // The increment here also serves the number passed to QLInitializeServer below: the first
        // domain is "remoting client 1" with 101, the second "remoting client 2" with 102.
        std::u16string name = u"remoting client " + u16(std::to_string(++count));
        QLServer* server = QLCreateServer(name.c_str(), u16(m_directory.configurationFile()).c_str());
        if (!server) throw std::runtime_error("the client domain was not made");
        LStrHandle error = nullptr;
        std::int32_t code = QLInitializeServer(server, 100 + count, m_table.get(), &error);
        // The text is copied out before the handle is disposed, since the exception message still
        // needs it.
        std::string text = textOf(error);
        dispose(error);
        if (code != 0) throw std::runtime_error("the client domain did not initialise: " + text);
    }
    // Names a type in this domain's own copy of the assembly: u"RemoteCounter" becomes
    // RemotingShared.RemoteCounter.
    TypeRef type(const char16_t* name) const {
        return {u"RemotingShared", u16(m_directory.sharedAssembly()),
                std::u16string(u"RemotingShared.") + name};
    }
    ObjectHost host() const { return ObjectHost(*m_table); }

  private:
    ClientDirectory m_directory;
    // The domain's entry table stays valid as long as the domain, which outlives the test.
    std::unique_ptr<QLAppDomainSetup> m_table = std::make_unique<QLAppDomainSetup>();
};

std::int32_t intCall(const ObjectHost& host, const TypeRef& type, std::int32_t target,
                     const char16_t* method) {
    // Starts at -1, which no test expects as a process id or a count, so a call that leaves it
    // untouched cannot pass for a good one.
    std::int32_t value = -1;
    Reply reply = host.callInt(type, target, method, value);
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(reply.code, 0) << reply.text;
    return value;
}

std::int32_t intProperty(const ObjectHost& host, const TypeRef& type, std::int32_t target,
                         const char16_t* name) {
    std::int32_t id = 0;
    Reply reply = host.get(type, target, name, kInt, id);
    EXPECT_EQ(reply.code, 0) << reply.text;
    // The handle is read only after a success; a failure gives -1, which differs from the balances
    // 0 and 5 that the tests look for.
    std::int32_t value = reply.code == 0 ? host.toInt(id) : -1;
    host.close(id);
    return value;
}

// Hands the reply back unchecked, because one test needs the deposit to succeed and another needs
// it to fail with 1172.
Reply deposit(const ObjectHost& host, const TypeRef& account, std::int32_t target, std::int32_t amount,
              std::int32_t& balance) {
    // Slot 0 receives the return value and slot 1 carries the amount, in step with the two kInt
    // entries of the type list.
    std::vector<std::int32_t> ids{0, host.fromInt(amount)};
    Reply reply = host.invoke(0, account, target, u"Deposit", {kInt, kInt}, {0, 1}, ids);
    balance = reply.code == 0 ? host.toInt(ids[0]) : -1;
    host.close(ids[0]);
    host.close(ids[1]);
    return reply;
}

TEST(Remoting, CallsThroughTheWellKnownProxyRunInTheServerProcess) {
    RemoteServer server;
    ClientDomain client(server.port());
    ObjectHost host = client.host();
    const TypeRef counter = client.type(u"RemoteCounter");

    // The well-known way ignores the arguments; an out argument comes back as a new handle of its object.
    std::int32_t argument = host.fromString("unused"), instance = 0;
    ASSERT_EQ(host.create(counter, instance).code, 0);
    ASSERT_NE(instance, 0);
    // The object reports the id of the process it runs in, so equality with the spawned child
    // shows that the call really left this process.
    EXPECT_EQ(intCall(host, counter, instance, u"ProcessId"), server.pid());
    EXPECT_NE(intCall(host, counter, instance, u"ProcessId"), getpid());

    std::int32_t second = 0;
    std::vector<std::int32_t> arguments{argument};
    Reply reply = host.create(counter, second, arguments, {2});
    ASSERT_EQ(reply.code, 0) << reply.text;
    // The slot was overwritten with a new handle, so from here on arguments[0] is the one to read
    // and close, not argument.
    EXPECT_NE(arguments[0], argument);
    EXPECT_EQ(host.toString(arguments[0]), "unused");
    // Each test starts its own server, so the count begins at 1. The second proxy then sees 2; a
    // separate object behind it would have answered 1 again.
    EXPECT_EQ(intCall(host, counter, instance, u"Next"), 1);
    EXPECT_EQ(intCall(host, counter, second, u"Next"), 2) << "both proxies reach the one singleton";
    host.close(instance);
    host.close(second);
    host.close(arguments[0]);
}

TEST(Remoting, ClientActivatedObjectsAreMadeInTheServerWithTheirConstructorArguments) {
    RemoteServer server;
    ClientDomain client(server.port());
    ObjectHost host = client.host();
    const TypeRef account = client.type(u"RemoteAccount");

    std::int32_t owner = host.fromString("ann"), balance = host.fromInt(5), ann = 0, nobody = 0;
    std::vector<std::int32_t> arguments{owner, balance};
    Reply reply = host.create(account, ann, arguments);
    ASSERT_EQ(reply.code, 0) << reply.text;
    // Made without arguments, as a second object to compare with ann further down.
    ASSERT_EQ(host.create(account, nobody).code, 0);

    std::int32_t id = 0;
    ASSERT_EQ(host.get(account, ann, u"Owner", kString, id).code, 0);
    EXPECT_EQ(host.toString(id), "ann");
    // id is the slot for the next get as well, so its handle is closed before it is overwritten.
    host.close(id);
    EXPECT_EQ(intProperty(host, account, ann, u"Balance"), 5);
    std::int32_t note = host.fromString("kept in the server");
    Reply written = host.set(account, ann, u"Note", kString, note);
    ASSERT_EQ(written.code, 0) << written.text;
    // Reading the note back through a new get shows that the set reached the object and was not
    // merely accepted.
    ASSERT_EQ(host.get(account, ann, u"Note", kString, id).code, 0);
    EXPECT_EQ(host.toString(id), "kept in the server");
    host.close(id);
    host.close(note);
    std::int32_t after = 0;
    // The opening balance of 5 plus 3 gives the 8 checked next.
    ASSERT_EQ(deposit(host, account, ann, 3, after).code, 0);
    EXPECT_EQ(after, 8);
    // Read after ann's deposit, so an object shared between the two would show 8 here.
    EXPECT_EQ(intProperty(host, account, nobody, u"Balance"), 0) << "each creation is an object of its own";
    EXPECT_EQ(intCall(host, account, ann, u"ProcessId"), server.pid());
    for (std::int32_t handle : {owner, balance, ann, nobody})
        host.close(handle);
}

TEST(Remoting, AServerThatIsNotRunningGivesTheRemotingErrorAndTheDomainKeepsWorking) {
    int port = 0;
    {
        // Started only to obtain a port. The closing brace stops the process, so the port is one
        // that a server has just given up.
        RemoteServer gone;
        port = gone.port();
    }
    // Making the domain succeeds with the server gone: reading the configuration does not need a
    // connection.
    ClientDomain client(port);
    ObjectHost host = client.host();

    std::int32_t account = 0;
    Reply created = host.create(client.type(u"RemoteAccount"), account);
    EXPECT_EQ(created.code, 1172);
    EXPECT_NE(created.text.find(
                  "Error creating instance of RemoteAccount in assembly RemotingShared.RemoteAccount"),
              std::string::npos)
        << created.text;
    EXPECT_EQ(account, 0) << "nothing is written back after a failure";

    // The well-known proxy is made without the server; its first call fails.
    std::int32_t counter = 0, value = 0;
    ASSERT_EQ(host.create(client.type(u"RemoteCounter"), counter).code, 0);
    Reply called = host.callInt(client.type(u"RemoteCounter"), counter, u"ProcessId", value);
    EXPECT_EQ(called.code, 1172);
    EXPECT_NE(called.text.find("Error calling method RemotingShared.RemoteCounter.ProcessId"),
              std::string::npos)
        << called.text;
    // Both failures, one from creating and one from calling, must name the same exception type in
    // their text.
    for (const Reply* reply : {&created, &called})
        EXPECT_NE(reply->text.find("<append><b>System.Runtime.Remoting.RemotingException</b>"),
                  std::string::npos)
            << reply->text;

    // A core type is not listed in the configuration, so it is made locally and needs no server.
    std::int32_t local = 0;
    EXPECT_EQ(host.create(TypeRef::core(u"System.Text.StringBuilder"), local).code, 0)
        << "the domain works on";
    host.close(local);
    host.close(counter);
}

TEST(Remoting, AServerThatStopsPartWayGivesAnErrorForTheNextCall) {
    RemoteServer server;
    ClientDomain client(server.port());
    ObjectHost host = client.host();
    const TypeRef account = client.type(u"RemoteAccount");
    const TypeRef counter = client.type(u"RemoteCounter");
    std::int32_t ann = 0, proxy = 0;
    // Both objects are made while the server is up, so the later errors come from the calls and
    // not from creation.
    ASSERT_EQ(host.create(account, ann).code, 0);
    ASSERT_EQ(host.create(counter, proxy).code, 0);
    // A successful call first shows that the proxy worked before the server went.
    EXPECT_EQ(intCall(host, counter, proxy, u"Next"), 1);

    // stop() waits for the process to end before returning, so the next call does not race with a
    // server still shutting down. The destructor's later stop() finds nothing left to do.
    server.stop();
    std::int32_t value = 0;
    Reply afterStop = host.callInt(counter, proxy, u"Next", value);
    EXPECT_EQ(afterStop.code, 1172);
    EXPECT_NE(afterStop.text.find("Error calling method RemotingShared.RemoteCounter.Next"),
              std::string::npos)
        << afterStop.text;
    // The client-activated object is tried as well as the singleton, since its proxy was set up in
    // a different way.
    Reply accountAfterStop = deposit(host, account, ann, 1, value);
    EXPECT_EQ(accountAfterStop.code, 1172);
    for (const Reply* reply : {&afterStop, &accountAfterStop})
        EXPECT_NE(reply->text.find("<append><b>System.Runtime.Remoting.RemotingException</b>"),
                  std::string::npos)
            << reply->text;
    // The handles belong to this process, so they are closed here although the server objects
    // behind them are gone.
    host.close(ann);
    host.close(proxy);
}

} // namespace
