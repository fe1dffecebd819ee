/*
 * Runs one HTTP request per connection object over a single shared session and delivers the
 * outcome to its handler at most once. start() posts run() to the SDK's shared thread; run()
 * creates the task, registers it with the router and resumes it. The router maps task identifiers
 * back to connections, which gather the response and body until completion. Completion,
 * cancellation, dry run and a failure to create a task all end in finish(), where the first caller
 * wins.
 */
#include "Analytics/Dispatch/ANLURLConnection.h"

#include "Analytics/Tracking/ANLShared.h"

#include "platform/http/URLSession.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Thread.h"

#include <atomic>
#include <map>

namespace {

// Atomic because it can be set on one thread while run() reads it on the shared one.
std::atomic<bool> gDryRun{false};

// The SDK's one URL session: its delegate hands each task's events to the
// connection that started it.
class ConnectionRouter : public platform::URLSessionDelegate {
public:
    // Servers are checked by the default evaluation, in the handshake.
    bool answersServerTrust() const override { return false; }
    // Created on first use and never destroyed, so session events arriving while the process exits
    // still find their delegate.
    static ConnectionRouter& shared() {
        static auto* router = new ConnectionRouter();
        return *router;
    }

    std::shared_ptr<platform::URLSession> session() { return session_; }

    // The map owns the connection, so a request goes on even if the caller drops its pointer. The
    // entry goes away on completion or cancel; without that the connection would never be freed.
    void track(uint64_t task, const std::shared_ptr<ANLURLConnection>& connection) {
        platform::MutexLock lock(mutex_);
        connections_[task] = connection;
    }
    // Returns an owning pointer and releases the lock on return, so the connection's own methods
    // run without the router's mutex held. With `remove`, later events of the task find nothing
    // and are ignored.
    std::shared_ptr<ANLURLConnection> find(uint64_t task, bool remove) {
        platform::MutexLock lock(mutex_);
        auto found = connections_.find(task);
        if (found == connections_.end()) return nullptr;
        std::shared_ptr<ANLURLConnection> connection = found->second;
        if (remove) connections_.erase(found);
        return connection;
    }

    bool didReceiveResponse(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& answer) override {
        if (auto connection = find(task->taskIdentifier(), false)) connection->didReceiveResponse(response);
        // Answered even when the connection is no longer registered, so that the task isn't left
        // waiting for a decision.
        answer(platform::URLSessionResponseDisposition::Allow);
        return true;
    }
    void didReceiveData(const SessionPtr&, const TaskPtr& task, const platform::Data& data) override {
        if (auto connection = find(task->taskIdentifier(), false)) connection->didReceiveData(data);
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const platform::ErrorPtr& error) override {
        // The last event of a task, hence the removal; the local pointer keeps the connection
        // alive through didComplete().
        if (auto connection = find(task->taskIdentifier(), true)) connection->didComplete(error);
    }

private:
    ConnectionRouter() {
        // Cache and cookies are both turned off below, so no request depends on what an earlier
        // one left behind.
        auto configuration = platform::URLSessionConfiguration::ephemeralConfiguration();
        configuration.setUsesURLCache(false);
        configuration.setHTTPShouldSetCookies(false);
        // A silent server must not hold the one request in flight for ever.
        configuration.setTimeoutIntervalForRequest(60);
        configuration.setTimeoutIntervalForResource(120);
        // The session keeps its delegate; the router lives for the process, so a non-owning handle is enough.
        session_ = platform::URLSession::create(configuration,
                                                std::shared_ptr<platform::URLSessionDelegate>(this, [](auto*) {}));
    }

    std::shared_ptr<platform::URLSession> session_;
    platform::Mutex mutex_;
    std::map<uint64_t, std::shared_ptr<ANLURLConnection>> connections_ WT_GUARDED_BY(mutex_);
};

} // namespace

void ANLURLConnection::setDryRun(bool dryRun) { gDryRun = dryRun; }
bool ANLURLConnection::dryRun() { return gDryRun; }

ANLURLConnection::ANLURLConnection(const platform::URLRequest& request,
                                   std::shared_ptr<platform::DispatchQueue> queue, CompletionHandler handler)
    : request_(request), completionQueue_(std::move(queue)), handler_(std::move(handler)) {}

std::shared_ptr<ANLURLConnection> ANLURLConnection::start(const platform::URLRequest& request,
                                                          std::shared_ptr<platform::DispatchQueue> completionQueue,
                                                          CompletionHandler handler) {
    std::shared_ptr<ANLURLConnection> connection(
        new ANLURLConnection(request, std::move(completionQueue), std::move(handler)));
    // The closure holds the connection, so it exists until run() has been called even if the
    // caller ignores the returned pointer.
    anl::sharedThread()->runLoop()->perform([connection] { connection->run(); });
    return connection;
}

ANLConnection::Factory ANLURLConnection::factory() {
    return [](const platform::URLRequest& request, std::shared_ptr<platform::DispatchQueue> queue,
              CompletionHandler handler) -> std::shared_ptr<ANLConnection> {
        return start(request, std::move(queue), std::move(handler));
    };
}

void ANLURLConnection::run() {
    {
        platform::MutexLock lock(mutex_);
        if (finished_) return; // cancelled before it started
    }
    if (gDryRun) {
        // A dry run reports success, status 200 with an empty body, without touching the network,
        // so callers proceed as after a real delivery.
        finish(std::make_shared<platform::HTTPURLResponse>(std::string(), 200, platform::HTTPHeaders()),
               platform::Data(), nullptr);
        return;
    }
    ConnectionRouter& router = ConnectionRouter::shared();
    std::shared_ptr<platform::URLSessionTask> task = router.session()->dataTask(request_);
    if (!task) {
        // The handler still hears of the failure: no response, but an error. Returning silently
        // would leave the caller waiting.
        finish(nullptr, platform::Data(), platform::Error::withDescription("ANLURLConnection", 0, "No URL session"));
        return;
    }
    {
        platform::MutexLock lock(mutex_);
        // Stored for cancel(), which may be called from another thread and needs it to find the
        // task.
        taskIdentifier_ = task->taskIdentifier();
    }
    // Registered before the task is resumed; the other way round, an early event could find no
    // connection and be lost.
    router.track(task->taskIdentifier(), shared_from_this());
    task->resume();
}

void ANLURLConnection::didReceiveResponse(const platform::HTTPURLResponse& response) {
    platform::MutexLock lock(mutex_);
    response_ = std::make_shared<platform::HTTPURLResponse>(response);
    // Body bytes gathered under an earlier response of the same task are discarded, so the data
    // belongs to the latest response.
    data_.clear();
}

void ANLURLConnection::didReceiveData(const platform::Data& data) {
    platform::MutexLock lock(mutex_);
    // The inner minimum keeps the unsigned subtraction from wrapping. With room for 10 bytes and
    // 25 arriving, the first 10 are kept; the rest is dropped without an error and the request
    // completes as usual.
    const size_t room = kMaxResponseBytes - std::min(kMaxResponseBytes, data_.size());
    data_.insert(data_.end(), data.begin(), data.begin() + std::min(room, data.size()));
}

void ANLURLConnection::didComplete(const platform::ErrorPtr& error) {
    Response response;
    platform::Data data;
    {
        // The scope ends before finish() is called, because finish() locks the same mutex.
        platform::MutexLock lock(mutex_);
        response = response_;
        data = std::move(data_);
    }
    finish(std::move(response), std::move(data), error);
}

void ANLURLConnection::cancel() {
    uint64_t task = 0;
    {
        platform::MutexLock lock(mutex_);
        task = taskIdentifier_;
    }
    // Zero means no task has been recorded. The finish() below then settles the connection, and a
    // run() that starts later sees that and returns.
    if (task) {
        // Taken out of the router first, so events of the cancelled task no longer reach this
        // connection.
        ConnectionRouter::shared().find(task, true);
        // The session is shared by all connections, so only the task with this identifier is
        // cancelled.
        for (const auto& running : ConnectionRouter::shared().session()->currentTasks().dataTasks) {
            if (running->taskIdentifier() == task) running->cancel();
        }
    }
    // A cancelled request is delivered with neither response nor error, which sets it apart from a
    // missing session. If the request has already finished, this does nothing.
    finish(nullptr, platform::Data(), nullptr);
}

// The flag and the handler are taken together under the lock, so of a completion and a cancel
// racing each other only one delivers. The handler is called after the lock is released, so it may
// itself call cancel() without blocking on this mutex.
void ANLURLConnection::finish(Response response, platform::Data data, platform::ErrorPtr error) {
    CompletionHandler handler;
    {
        platform::MutexLock lock(mutex_);
        if (finished_) return;
        finished_ = true;
        handler = std::move(handler_);
    }
    if (!handler) return;
    // The block keeps the connection alive until its handler has run.
    auto self = shared_from_this();
    auto deliver = [self, handler = std::move(handler), response = std::move(response), data = std::move(data),
                    error = std::move(error)] { handler(response, data, error); };
    // Without a queue the handler runs at once on the calling thread, which for cancel() is the
    // canceller's own.
    if (completionQueue_) completionQueue_->async(std::move(deliver));
    else deliver();
}
