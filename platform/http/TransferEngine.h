#pragma once
// The one worker thread that moves every HTTP exchange of the process, on
// libcurl's multi interface. One exchange is one request and its response:
// redirects, delegate decisions and task state live a level up (URLSession).
//
// The worker owns the multi handle, every easy handle while it runs, every
// connection pool and every transfer socket: libcurl opens, polls and closes
// them inside the worker's calls, and the worker keeps no list of them of its
// own (each sleep polls the sockets libcurl has open then), so no number it
// acts on can name a socket closed since. Nothing else in the process touches
// them: callers, cancels and delegate answers post commands to it, and what
// it tells the clients they post on to their own queues.
// Internal to platform/http.

#include "platform/http/BodyStream.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/URLFacts.h"
#include "platform/http/WorkerThread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::http_detail {

struct TransferRequest {
    std::string url;
    // The same URL parsed, when the caller has parsed it already to check
    // it (examineURL): the worker hands it to libcurl as it is instead of
    // having the URL parsed a second time. Null: url is parsed there.
    ParsedURL parsedURL;
    // The URL's host when the caller has it already (else it is parsed).
    std::string host;
    // The URL's origin ("scheme://host:port", examineURL's) when the caller
    // has it already (else it is parsed): whose connections the exchange
    // takes turns for (ConnectionPool.h).
    std::string origin;
    std::string method = "GET";
    HTTPHeaders headers;
    // The body, if any: a stream (data and file bodies are streams too).
    std::shared_ptr<BodyStream> body;
    // When set, the response body goes to this file instead of the client.
    std::string downloadFile;
    // For a continued download: keep this many bytes of downloadFile and append,
    // unless the server answers with the whole body (anything but 206).
    int64_t downloadOffset = 0;
    // The largest downloadFile may grow to (its kept part included); 0 for no limit.
    int64_t downloadLimit = 0;
    // Seconds without progress; the wait for a connection counts.
    double idleTimeout = 60;
    // Seconds for the whole exchange, the wait for a connection included; 0 for none.
    double resourceTimeout = 0;
    bool cookies = true;
    // Ask for compressed answers and decode them; false: the body as sent.
    bool decodeContent = true;
    // "host:port:connect-host:connect-port" entries: where to dial instead.
    std::vector<std::string> connectTo;
    // A server chain (DER, leaf first) the task has already accepted for a
    // host: a new connection to that host presenting exactly this chain goes
    // ahead without asking.
    std::vector<Bytes> trustedChain;
    std::string trustedHost;
    // No delegate will decide on a chain: a new connection makes the default
    // evaluation (with these extra anchors, when named) in its handshake and
    // goes ahead or fails as untrusted there, instead of stopping to ask.
    bool trustInHandshake = false;
    std::string additionalTrustedCAFile;
};

struct TransferHead {
    long status = 0;
    // In the order they came; a repeated name not yet joined.
    HTTPHeaders headers;
    std::string url;
};

struct TransferOutcome {
    enum class Failure {
        None,
        Transport,
        IdleTimeout,
        BodyStream,
        // The request had to go out again on a new connection (the kept one
        // closed before any answer) and its body stream cannot start over.
        BodyNotRewindable,
        // The connection closed before any answer after some of a request
        // that is not idempotent went out: the server may have carried it
        // out, so it is not sent again.
        AnswerLost,
        FileWrite,
        // The compressed body is corrupt or ends inside its stream.
        ContentDecoding,
        // A continued download's 206 answer does not start at the offset asked for.
        RangeMismatch,
        // The download file would pass the request's downloadLimit.
        DownloadTooLarge,
        // A new connection presented a chain not yet accepted (serverChain,
        // host) and a delegate is to decide on it: the exchange ended before
        // anything was sent, so that the worker never waits for the decision.
        TrustDecisionNeeded,
        // The proxy answered the tunnel's CONNECT with a refusal (message
        // names its status): the server was never reached.
        TunnelRefused,
    };
    Failure failure = Failure::None;
    int curlCode = 0;
    int osErrno = 0;
    std::string message;
    std::vector<Bytes> serverChain;
    std::string host;
};

// Called on the worker thread; never blocks there, and calls out of the
// library only by posting to a queue.
class TransferClient {
public:
    virtual ~TransferClient() = default;
    // A final (not 1xx) response head, the client's to keep.
    // Each is called on the worker thread.
    virtual void transferReceivedHead(TransferHead head) WT_REQUIRES(workerThread) = 0;
    // Decoded body bytes in memory mode; the client takes them all and
    // answers false to pause the exchange until resumeReceiving.
    virtual bool transferReceivedBody(const uint8_t* bytes, size_t length) WT_REQUIRES(workerThread) = 0;
    virtual void transferProgress(int64_t sent, int64_t received) WT_REQUIRES(workerThread) = 0;
    virtual void transferFinished(const TransferOutcome& outcome) WT_REQUIRES(workerThread) = 0;
};

// The connections (and cookies) one URL session keeps; sessions never share
// them (ConnectionPool.h).
class ConnectionPool;

// What a session's exchanges run on: the transfer engine below, or a stand-in
// that feeds a task's exchange by hand, byte for byte (the tests' way to
// reach a task's limits exactly).
class Transport {
public:
    using TransferId = uint64_t;

    virtual ~Transport() = default;
    virtual std::shared_ptr<ConnectionPool> makePool() = 0;
    virtual TransferId start(TransferRequest&& request, std::shared_ptr<TransferClient> client,
                             std::shared_ptr<ConnectionPool> pool) = 0;
    // Ends the exchange; no client call follows once the transport has taken it.
    virtual void cancel(TransferId id) = 0;
    virtual void setSuspended(TransferId id, bool suspended) = 0;
    // Lifts the pause a client asked for when it took body bytes.
    virtual void resumeReceiving(TransferId id) = 0;
    // Runs the work where the transfers are driven (the worker), after the given real time.
    virtual void after(double seconds, std::function<void()> work) = 0;
};

class TransferEngine : public Transport {
public:
    static TransferEngine& shared();

    std::shared_ptr<ConnectionPool> makePool() override;
    TransferId start(TransferRequest&& request, std::shared_ptr<TransferClient> client,
                     std::shared_ptr<ConnectionPool> pool) override;
    void cancel(TransferId id) override;
    void setSuspended(TransferId id, bool suspended) override;
    void resumeReceiving(TransferId id) override;
    void after(double seconds, std::function<void()> work) override;

    class Worker;

private:
    TransferEngine();
    Worker* worker_;
};

} // namespace platform::http_detail
