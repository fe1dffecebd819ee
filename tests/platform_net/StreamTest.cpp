/*
 * Exercises listening sockets and stream pairs over real loopback TCP, with both ends of each
 * connection driven by the current thread's run loop. Descriptors pass from a listener's accept
 * callback into a list, and from there into a stream pair that then closes them. Nothing is
 * reported until the loop runs, so the tests start an action, run the loop until a condition holds
 * or time runs out, and then check the recorded events. The closing assertions check at compile
 * time that certain classes cannot be constructed directly.
 */
#include "platform/net/NetService.h"
#include "platform/net/NetServiceBrowser.h"
#include <type_traits>
#include "platform/net/ListeningSocket.h"
#include "platform/net/Stream.h"
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

constexpr double kWait = 5.0;

struct Events {
    std::vector<unsigned> seen;
    // Compares whole values, not bits, so it relies on each callback carrying a single event.
    bool has(unsigned e) const { return std::find(seen.begin(), seen.end(), e) != seen.end(); }
};

// A stream pair scheduled on the current loop, recording every event.
struct StreamEnd {
    StreamPair pair;
    Events in, out;
    std::string received;
    bool readOnEvent = true;

    // The callbacks capture this, so a StreamEnd must stay where it was built: a copy or move
    // would leave them pointing at the old object.
    explicit StreamEnd(StreamPair p) : pair(std::move(p)) {
        const unsigned all = StreamEventOpenCompleted | StreamEventHasBytesAvailable | StreamEventCanAcceptBytes |
                             StreamEventErrorOccurred | StreamEventEndEncountered;
        pair.input->setClient(all, [this](Stream&, StreamEvent e) {
            in.seen.push_back(e);
            if (e == StreamEventHasBytesAvailable && readOnEvent) {
                uint8_t buffer[1024];
                // Drains all that is waiting, in pieces of up to 1024 bytes, so received grows in
                // arrival order however the sender's writes were split.
                while (pair.input->hasBytesAvailable()) {
                    const ssize_t n = pair.input->read(buffer, sizeof buffer);
                    if (n <= 0) break;
                    received.append(reinterpret_cast<char*>(buffer), size_t(n));
                }
            }
        });
        pair.output->setClient(all, [this](Stream&, StreamEvent e) { out.seen.push_back(e); });
        for (Stream* s : {static_cast<Stream*>(pair.input.get()), static_cast<Stream*>(pair.output.get())}) {
            // The pair now owns the descriptor. A test that passes in an accepted one must take it
            // off the listener's list, or it would be closed twice.
            s->setShouldCloseNativeSocket(true);
            s->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
        }
    }
    // If the input fails to open, the output is not tried.
    bool open() { return pair.input->open() && pair.output->open(); }
    void close() {
        pair.input->close();
        pair.output->close();
    }
};

// Holds each accepted descriptor until a test hands it to a stream pair; the destructor closes
// those still listed.
struct AcceptingListener {
    std::vector<int> accepted;
    std::shared_ptr<ListeningSocket> socket;
    AcceptingListener() {
        socket = ListeningSocket::create([this](int fd) { accepted.push_back(fd); });
        // EXPECT is used because the fatal ASSERT forms, which return from the function, do not
        // compile in a constructor.
        EXPECT_TRUE(socket->setReuseAddress(true));
        EXPECT_TRUE(socket->bindAny(0));
        socket->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
    }
    ~AcceptingListener() {
        for (int fd : accepted) ::close(fd);
    }
};

// Gives whether the condition came true within kWait seconds, so a lost event fails the test
// instead of hanging it.
bool runStreamsUntil(const std::function<bool()>& condition) { return RunLoop::current()->runUntil(condition, kWait); }

} // namespace

TEST(ListeningSocket, SystemChoosesDistinctPorts) {
    AcceptingListener a, b;
    EXPECT_NE(a.socket->port(), 0);
    EXPECT_NE(b.socket->port(), 0);
    EXPECT_NE(a.socket->port(), b.socket->port());
    // Invalidating gives up the port as well: port() returns 0 afterwards, which cannot be
    // mistaken for one the system chose.
    a.socket->invalidate();
    EXPECT_FALSE(a.socket->isValid());
    EXPECT_EQ(a.socket->port(), 0);
}

// A host that connects as fast as it is accepted (here: once more for every
// connection accepted, up to a thousand) gets a bounded number accepted per
// pass of the loop; the rest wait for the next pass, behind other sources.
// Rows one under, at and over the bound of pending connections.
TEST(ListeningSocket, AcceptsABoundedNumberPerPassOfTheLoop) {
    constexpr int kBound = ListeningSocket::kMaxAcceptsPerEvent;
    const auto connectTo = [](uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes the handshake from the listen queue before anyone calls accept, so
        // this blocking connect returns although the accepting loop runs on the same thread.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        return fd;
    };
    // Exactly one pass; the deadline only bounds the wait if nothing is pending.
    const auto runOnePass = [] { RunLoop::current()->runOnce(RunLoop::kDefaultMode, deadlineAfter(kWait)); };
    struct Row {
        int pending;
        bool reconnects;
    };
    for (const Row row : {Row{kBound - 1, false}, Row{kBound, false}, Row{kBound + 1, false}, Row{0, true}}) {
        SCOPED_TRACE(testing::Message() << row.pending << (row.reconnects ? " reconnecting" : ""));
        std::vector<int> clients;
        int accepted = 0;
        // Declared before it is assigned because the callback captures it by reference to find the
        // port. The callback first runs when the loop does, after the assignment.
        std::shared_ptr<ListeningSocket> listener;
        listener = ListeningSocket::create([&](int fd) {
            ::close(fd);
            ++accepted;
            // Each accept queues another connection, so the queue does not run dry by itself. The
            // limit of 1000 clients makes even an unbounded accept loop end, and the count then
            // shows the failure.
            if (row.reconnects && clients.size() < 1000) clients.push_back(connectTo(listener->port()));
        });
        ASSERT_TRUE(listener && listener->bindAny(0));
        listener->scheduleInRunLoop(RunLoop::current(), RunLoop::kCommonModes);
        // The reconnecting row has pending 0 but needs one connection to set it going.
        for (int i = 0; i < (row.reconnects ? 1 : row.pending); ++i) clients.push_back(connectTo(listener->port()));
        runOnePass();
        // With kBound + 1 pending, the first pass takes kBound and leaves one for the wait below.
        // With kBound - 1, min() gives the pending number and nothing is left over.
        EXPECT_EQ(accepted, row.reconnects ? kBound : std::min(row.pending, kBound));
        if (!row.reconnects) {
            EXPECT_TRUE(runStreamsUntil([&] { return accepted == row.pending; })) << "what waited is accepted later";
        }
        // The callback refers to locals of this iteration, so it must be detached before they go
        // and before the next row runs the same loop.
        listener->invalidate();
        for (int fd : clients) ::close(fd);
    }
}

TEST(Stream, PairsConnectExchangeBytesAndSeeTheEnd) {
    AcceptingListener listener;
    StreamEnd client(createStreamPairToHost("127.0.0.1", listener.socket->port()));
    ASSERT_TRUE(client.open());
    // Both halves matter: the accepted descriptor is needed for the server pair, and the client
    // must have finished connecting.
    ASSERT_TRUE(runStreamsUntil([&] { return !listener.accepted.empty() && client.out.has(StreamEventOpenCompleted); }));
    EXPECT_TRUE(client.in.has(StreamEventOpenCompleted));

    StreamEnd server(createStreamPairWithSocket(listener.accepted.front()));
    listener.accepted.clear(); // the pair owns it now
    ASSERT_TRUE(server.open());
    ASSERT_TRUE(runStreamsUntil([&] { return server.in.has(StreamEventOpenCompleted) && server.out.has(StreamEventCanAcceptBytes); }));
    // Opening has to be reported before any other event on the stream.
    EXPECT_EQ(server.in.seen.front(), StreamEventOpenCompleted);

    const std::string message = "hello over loopback";
    EXPECT_EQ(client.pair.output->write(reinterpret_cast<const uint8_t*>(message.data()), message.size()), ssize_t(message.size()));
    ASSERT_TRUE(runStreamsUntil([&] { return server.received == message; }));

    client.close();
    // An orderly close by the peer arrives as the end of the stream, not as an error.
    ASSERT_TRUE(runStreamsUntil([&] { return server.in.has(StreamEventEndEncountered); }));
    EXPECT_FALSE(server.in.has(StreamEventErrorOccurred));
    // Closed streams report nothing more.
    const size_t clientEvents = client.in.seen.size() + client.out.seen.size();
    // Runs the loop for another 50 ms, giving any late event the chance to show up in the count.
    RunLoop::current()->runUntil(deadlineAfter(0.05));
    EXPECT_EQ(client.in.seen.size() + client.out.seen.size(), clientEvents);
}

TEST(Stream, RefusedAndUnresolvableConnections) {
    uint16_t closedPort;
    {
        // The block destroys the listener and keeps only its number, giving a port that was just
        // in use and now has no listener.
        AcceptingListener gone;
        closedPort = gone.socket->port();
    }
    StreamEnd refused(createStreamPairToHost("127.0.0.1", closedPort));
    // open() succeeds here because connecting goes on in the background; the refusal comes later,
    // as an error event on both streams.
    ASSERT_TRUE(refused.open());
    ASSERT_TRUE(runStreamsUntil([&] { return refused.in.has(StreamEventErrorOccurred) && refused.out.has(StreamEventErrorOccurred); }));
    EXPECT_FALSE(refused.in.has(StreamEventOpenCompleted));
    EXPECT_EQ(refused.pair.input->error(), ECONNREFUSED);

    StreamEnd unknown(createStreamPairToHost("nobody-here.local.", 1234));
    // An unknown host, by contrast, already fails in open(), so no loop run is needed to see the
    // error.
    EXPECT_FALSE(unknown.pair.input->open());
    EXPECT_EQ(unknown.pair.input->status(), StreamStatus::Error);
    // An empty host or a negative descriptor yields a pair that converts to false, with nothing to
    // open.
    EXPECT_FALSE(createStreamPairToHost("", 1));
    EXPECT_FALSE(createStreamPairWithSocket(-1));
}

TEST(Stream, PartialWritesContinueOnCanAcceptBytes) {
    AcceptingListener listener;
    StreamEnd client(createStreamPairToHost("localhost", listener.socket->port()));
    ASSERT_TRUE(client.open());
    ASSERT_TRUE(runStreamsUntil([&] { return !listener.accepted.empty(); }));
    StreamEnd server(createStreamPairWithSocket(listener.accepted.front()));
    listener.accepted.clear();
    ASSERT_TRUE(server.open());

    // 16 << 20 is 16,777,216 bytes, more than the socket is expected to take in one write, which
    // forces the partial writes this test is about.
    std::string payload(16 << 20, '\0');
    // As 31 is odd, the pattern repeats only every 256 bytes: byte 9 is 279 mod 256 = 23. Lost,
    // repeated or shifted pieces thus show up in the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 31);
    size_t sent = 0;
    bool sawPartial = false;
    client.pair.output->setClient(StreamEventCanAcceptBytes, [&](Stream&, StreamEvent) {
        if (sent == payload.size()) return;
        // Offers all that remains from offset sent and advances by what was taken. The next event
        // continues there, and once everything is sent, events return early above.
        const ssize_t n = client.pair.output->write(reinterpret_cast<const uint8_t*>(payload.data()) + sent, payload.size() - sent);
        ASSERT_GE(n, 0);
        if (size_t(n) < payload.size() - sent) sawPartial = true;
        sent += size_t(n);
    });
    // The server's reading happens in its own callback on this same loop, and it is what makes
    // room for the client's next write.
    ASSERT_TRUE(runStreamsUntil([&] { return server.received.size() == payload.size(); }));
    EXPECT_TRUE(sawPartial);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two 16 MiB strings.
    EXPECT_TRUE(server.received == payload);
}

TEST(Stream, ReportsOnlyWhileTheLoopRunsInAScheduledMode) {
    AcceptingListener listener;
    StreamPair pair = createStreamPairToHost("127.0.0.1", listener.socket->port());
    std::vector<unsigned> events;
    pair.output->setClient(StreamEventOpenCompleted | StreamEventCanAcceptBytes, [&](Stream&, StreamEvent e) { events.push_back(e); });
    pair.output->setShouldCloseNativeSocket(true);
    // The pair is set up by hand because StreamEnd schedules in the common modes, while this test
    // needs the default mode alone.
    pair.output->scheduleInRunLoop(RunLoop::current(), RunLoop::kDefaultMode);
    ASSERT_TRUE(pair.output->open());
    auto loop = RunLoop::current();
    loop->runUntil([] { return false; }, 0.1, "elsewhere");
    EXPECT_TRUE(events.empty()) << "nothing while the loop runs in another mode";
    // The events held back during the other mode are not lost: they arrive, in order, once the
    // default mode runs.
    ASSERT_TRUE(loop->runUntil([&] { return events.size() >= 2; }, kWait));
    EXPECT_EQ(events[0], StreamEventOpenCompleted);
    EXPECT_EQ(events[1], StreamEventCanAcceptBytes);

    // Taken off the loop, it stays silent even when it could write.
    pair.output->removeFromRunLoop(loop, RunLoop::kDefaultMode);
    const uint8_t byte = 1;
    // The successful write proves that the stream had room, so the silence that follows comes from
    // its removal from the loop.
    EXPECT_EQ(pair.output->write(&byte, 1), 1);
    const size_t before = events.size();
    loop->runUntil([] { return false; }, 0.1);
    EXPECT_EQ(events.size(), before);
    pair.output->close();
}

// Objects that report through weak references to themselves are made only by
// their factories, so a shared pointer always owns them.
static_assert(!std::is_constructible_v<platform::InputStream, std::shared_ptr<platform::StreamSocket>>);
// The trait judges from outside the class, so a private constructor also counts as absent. It also
// gives false for argument types that match no constructor, so these lists must follow any change
// to a constructor's parameters.
static_assert(!std::is_constructible_v<platform::OutputStream, std::shared_ptr<platform::StreamSocket>>);
static_assert(!std::is_default_constructible_v<platform::NetServiceBrowser>);
static_assert(!std::is_constructible_v<platform::NetService, std::string, std::string, std::string, int>);
static_assert(!std::is_constructible_v<platform::ListeningSocket, int, platform::ListeningSocket::AcceptCallback>);
