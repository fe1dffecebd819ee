// Two processes in one private network namespace publish, browse, resolve and
// connect to each other over real multicast DNS on loopback. Run through
// netns-run.sh; skipped everywhere else.
#include "platform_net/NetworkIsolation.h"

#include "platform/net/ListeningSocket.h"
#include "platform/net/NetService.h"
#include "platform/net/NetServiceBrowser.h"
#include "platform/net/Stream.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace platform;

namespace {

// The registration, the search and the name checks rest on both processes using this same type and
// domain; the processes tell each other apart by service name alone.
const char* const kServiceType = "_marlivenwt._tcp.";
const char* const kServiceDomain = "local.";
// The parent sets this around the spawn. Its presence makes the two-process test skip and the
// Child test run, so a child cannot spawn a further child.
const char* const kChildVariable = "WT_DISCOVERY_CHILD";

// One participant: listens, publishes, browses, resolves the first other
// service it finds, connects to it and sends a greeting; reads the greeting
// that arrives on its own listening socket.
class Node : public NetServiceDelegate, public NetServiceBrowserDelegate, public std::enable_shared_from_this<Node> {
public:
    explicit Node(std::string name) : name_(std::move(name)) {}

    // The node must already be owned by a shared_ptr, because weak_from_this() is empty otherwise
    // and the delegates would reach nobody. It returns void, as ASSERT_TRUE requires of its
    // function.
    void start() {
        listener_ = ListeningSocket::create([this](int fd) { accept(fd); });
        // Port 0 lets the system pick a free port, so the two processes, sharing one loopback, do
        // not collide. The port published below can be read only after this bind.
        ASSERT_TRUE(listener_ && listener_->setReuseAddress(true) && listener_->bindAny(0));
        listener_->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
        published_ = NetService::create(kServiceDomain, kServiceType, name_, listener_->port());
        // The delegate is in place before publish(), so the outcome has somewhere to go. The same
        // order is kept for the browser and for resolving.
        published_->setDelegate(weak_from_this());
        published_->publish();
        browser_ = NetServiceBrowser::create();
        browser_->setDelegate(weak_from_this());
        browser_->searchForServices(kServiceType, kServiceDomain);
    }
    // start() must have run through first, since both pointers are used without a check.
    void stop() {
        published_->stop();
        browser_->stop();
    }

    void netServiceDidPublish(NetService& service) override { publishedName = service.name(); }
    void netServiceBrowserDidFindService(NetServiceBrowser&, const std::shared_ptr<NetService>& service, bool) override {
        found.insert(service->name());
        // Browsing also turns up the node's own service, which goes into found but is not
        // resolved. resolving_ both keeps the chosen service alive and marks that a peer was
        // taken, so later finds are only recorded.
        if (service->name() == name_ || resolving_) return;
        resolving_ = service;
        service->setDelegate(weak_from_this());
        service->resolveWithTimeout(5.0);
    }
    void netServiceBrowserDidRemoveService(NetServiceBrowser&, const std::shared_ptr<NetService>& service, bool) override {
        removed.insert(service->name());
    }
    // Runs once the browsed service has an address. The name kept here comes from discovery, while
    // the greeting comes over the connection; the tests compare the two to show that they lead to
    // the same process.
    void netServiceDidResolveAddress(NetService& service) override {
        peerName = service.name();
        outgoing_ = createStreamPairToHost(service.hostName(), uint16_t(service.port()));
        ASSERT_TRUE(outgoing_);
        outgoing_.output->setClient(StreamEventCanAcceptBytes, [this](Stream&, StreamEvent) {
            // The stream can report room more than once, and the flag keeps the greeting from
            // being sent again. It turns true only when write() took the whole text: for "hello
            // from child-42" it must return 19.
            if (greetingSent) return;
            const std::string greeting = "hello from " + name_;
            greetingSent = outgoing_.output->write(reinterpret_cast<const uint8_t*>(greeting.data()), greeting.size()) ==
                           ssize_t(greeting.size());
        });
        for (Stream* s : {static_cast<Stream*>(outgoing_.input.get()), static_cast<Stream*>(outgoing_.output.get())}) {
            s->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
            ASSERT_TRUE(s->open());
        }
    }
    // Adds a failure but does not end the wait in the test, which goes on to its own time limit.
    void netServiceDidNotResolve(NetService& service, const NetServiceError&) override { ADD_FAILURE() << "did not resolve " << service.name(); }

    std::string publishedName, peerName, greetingReceived;
    std::set<std::string> found, removed;
    bool greetingSent = false;

private:
    // Takes over the descriptor from the listener: the input stream is told to close the socket,
    // and nothing else here does. A further connection would replace incoming_.
    void accept(int fd) {
        incoming_ = createStreamPairWithSocket(fd);
        incoming_.input->setShouldCloseNativeSocket(true);
        incoming_.input->setClient(StreamEventHasBytesAvailable, [this](Stream&, StreamEvent) {
            uint8_t buffer[256];
            // Reads until nothing is left and appends, since TCP may deliver the greeting in
            // pieces. End of stream or an error gives n <= 0 and leaves the loop.
            while (incoming_.input->hasBytesAvailable()) {
                const ssize_t n = incoming_.input->read(buffer, sizeof buffer);
                if (n <= 0) break;
                greetingReceived.append(reinterpret_cast<char*>(buffer), size_t(n));
            }
        });
        incoming_.input->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
        incoming_.input->open();
    }

    std::string name_;
    std::shared_ptr<ListeningSocket> listener_;
    std::shared_ptr<NetService> published_;
    std::shared_ptr<NetServiceBrowser> browser_;
    std::shared_ptr<NetService> resolving_;
    StreamPair outgoing_, incoming_;
};

bool runUntil(const std::function<bool()>& condition, double seconds) {
    return RunLoop::current()->runUntil(condition, seconds);
}

} // namespace

TEST(NamespaceDiscovery, TwoProcessesFindResolveConnectAndSeeTheOtherLeave) {
    // The second condition stops the spawned process from running this test and spawning again.
    if (!testing_support::inPrivateNetworkNamespace() || std::getenv(kChildVariable)) GTEST_SKIP();
    auto node = std::make_shared<Node>("parent-" + std::to_string(::getpid()));
    node->start();

    // argv needs writable char pointers, so the arguments live in strings that outlast the call.
    // The filter limits the child, which is this same executable, to the Child test.
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=NamespaceDiscovery.Child";
    char* argv[] = {self.data(), filter.data(), nullptr};
    ::setenv(kChildVariable, "1", 1);
    pid_t child = -1;
    // The child receives environ as it is during this call, so the variable is set just before and
    // removed right after; left in place, it would make this test skip if repeated in the process.
    ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, environ), 0);
    ::unsetenv(kChildVariable);

    // rfind(prefix, 0) == 0 tests whether the text starts with the prefix. Both directions must be
    // done, as sending and receiving use separate connections.
    EXPECT_TRUE(runUntil([&] { return node->greetingSent && node->greetingReceived.rfind("hello from child-", 0) == 0; }, 15.0))
        << "found: " << node->found.size() << " peer: " << node->peerName << " received: " << node->greetingReceived;
    EXPECT_EQ(node->greetingReceived, "hello from " + node->peerName);
    EXPECT_EQ(node->publishedName, "parent-" + std::to_string(::getpid()));

    int status = -1;
    // WNOHANG returns 0 while the child is alive, so the loop keeps running and the parent goes on
    // serving the child's traffic. A blocking wait would stop that.
    EXPECT_TRUE(runUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 15.0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // removed keeps its names, so it does not matter whether the goodbye arrives before or after
    // the child's exit is seen.
    EXPECT_TRUE(runUntil([&] { return node->removed.count(node->peerName) == 1; }, 5.0)) << "the child's goodbye was not seen";
    node->stop();
}

TEST(NamespaceDiscovery, Child) {
    if (!std::getenv(kChildVariable)) GTEST_SKIP();
    auto node = std::make_shared<Node>("child-" + std::to_string(::getpid()));
    node->start();
    // Waits for its own greeting to go out as well as for the parent's to come in; leaving earlier
    // could keep the parent from ever getting one.
    ASSERT_TRUE(runUntil([&] { return node->greetingSent && !node->greetingReceived.empty(); }, 15.0));
    EXPECT_EQ(node->greetingReceived, "hello from " + node->peerName);
    EXPECT_EQ(node->peerName.rfind("parent-", 0), 0u);
    node->stop(); // goodbyes go out now
}
