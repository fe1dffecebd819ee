/*
 * Shares one URL session among requests and passes each task's events to the handlers given for
 * it. start() creates a task, files its route under the task identifier and only then resumes it.
 * The session's delegate callbacks look the route up and post the matching handler to the route's
 * executor; completion also removes the route. The route table is shared between starters and
 * callbacks and guarded by a lock.
 */
#include "TagManager/Delivery/TAGSessionRouter.h"
#include "platform/foundation/Mutex.h"

#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"
#include "platform/http/URLSession.h"

#include <map>
#include <mutex>

namespace {

struct Route {
    TAGSessionRouter::Executor executor;
    TAGSessionRouter::Handlers handlers;
};

class Router : public platform::URLSessionDelegate {
public:
    // Servers are checked by the default evaluation, in the handshake.
    bool answersServerTrust() const override { return false; }
    // Created on first use and never destroyed, which is what allows the session to hold a
    // delegate pointer with an empty deleter.
    static Router& shared() {
        static auto* router = new Router();
        return *router;
    }

    std::shared_ptr<platform::URLSession> session() const { return session_; }

    void track(uint64_t task, Route route) {
        platform::MutexLock guard(lock_);
        // Shared ownership lets events already posted to an executor keep their route after
        // completion has taken it out of the table.
        routes_[task] = std::make_shared<Route>(std::move(route));
    }
    // Returns null for an unknown task, whose events are then dropped. The lock is released on
    // return, so executors and handlers run without it.
    std::shared_ptr<Route> find(uint64_t task, bool remove) {
        platform::MutexLock guard(lock_);
        auto found = routes_.find(task);
        if (found == routes_.end()) return nullptr;
        std::shared_ptr<Route> route = found->second;
        if (remove) routes_.erase(found);
        return route;
    }

    bool didReceiveResponse(const SessionPtr&, const TaskPtr& task, const platform::HTTPURLResponse& response,
                            const std::function<void(platform::URLSessionResponseDisposition)>& answer) override {
        if (auto route = find(task->taskIdentifier(), false)) {
            // The response is captured by value because the executor may run this after the
            // callback has returned.
            route->executor([route, response] {
                if (route->handlers.response) route->handlers.response(response);
            });
        }
        // Answered at once and even without a route, so the transfer does not wait for the
        // handler.
        answer(platform::URLSessionResponseDisposition::Allow);
        return true;
    }
    void didReceiveData(const SessionPtr&, const TaskPtr& task, const platform::Data& data) override {
        if (auto route = find(task->taskIdentifier(), false)) {
            route->executor([route, data] {
                if (route->handlers.data) route->handlers.data(data);
            });
        }
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const platform::ErrorPtr& error) override {
        // Removing the route here drops the table's hold on the handlers and on what they capture,
        // such as the operation that started the request.
        if (auto route = find(task->taskIdentifier(), true)) {
            route->executor([route, error] {
                if (route->handlers.complete) route->handlers.complete(error);
            });
        }
    }

private:
    Router() {
        auto configuration = platform::URLSessionConfiguration::ephemeralConfiguration();
        configuration.setUsesURLCache(false);
        configuration.setHTTPShouldSetCookies(false);
        // A silent server must not hold a request for ever.
        configuration.setTimeoutIntervalForRequest(TAGSessionRouter::kRequestTimeoutSeconds);
        // Allows 2 * 60 = 120 seconds for the whole transfer, however steadily data arrives.
        configuration.setTimeoutIntervalForResource(2 * TAGSessionRouter::kRequestTimeoutSeconds);
        // The router lives for the process: the session needs no owning handle.
        session_ = platform::URLSession::create(configuration,
                                                std::shared_ptr<platform::URLSessionDelegate>(this, [](auto*) {}));
    }

    std::shared_ptr<platform::URLSession> session_;
    platform::Mutex lock_;
    std::map<uint64_t, std::shared_ptr<Route>> routes_ WT_GUARDED_BY(lock_);
};

} // namespace

uint64_t TAGSessionRouter::start(const platform::URLRequest& request, Executor executor, Handlers handlers) {
    Router& router = Router::shared();
    std::shared_ptr<platform::URLSessionTask> task = router.session()->dataTask(request);
    if (!task) return 0;
    // Must come before resume(): an event that arrived before the route was filed would find none
    // and be lost, and the starter might never hear of the end.
    router.track(task->taskIdentifier(), Route{std::move(executor), std::move(handlers)});
    task->resume();
    return task->taskIdentifier();
}
