#include "platform/http/TransferEngine.h"

#include "platform/foundation/Clock.h"
#include "platform/http/ConnectionPool.h"
#include "platform/http/Deadlines.h"
#include "platform/http/DelegateEvents.h"
#include "platform/http/EasyHandlePool.h"
#include "platform/http/ExchangeOptions.h"
#include "platform/http/PeerVerification.h"
#include "platform/http/Transfer.h"
#include "platform/http/URLFacts.h"
#include "platform/http/WorkerQueue.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory_resource>
#include <pthread.h>
#include <thread>
#include <unordered_map>

namespace platform::http_detail {

namespace {
thread_local bool isWorkerThread = false;
} // namespace

bool onWorkerThread() { return isWorkerThread; }

namespace {
// OpenSSL frees its locks and tables in an exit handler of its own unless its
// first use says otherwise, while threads that live until the process ends
// (the analytics thread sending its hits, the worker ending an exchange) may
// still be setting it up or using it: they would meet freed locks. It is set
// up without that handler as the library is loaded, before anything uses it.
[[gnu::constructor]] void keepOpenSSLUntilTheProcessEnds() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

// An exchange the worker ends itself, never having had (or no longer
// having) the library's word on it.
TransferOutcome endedByWorker(TransferOutcome::Failure failure, std::string message, CURLcode code = CURLE_OK) {
    TransferOutcome outcome;
    outcome.failure = failure;
    outcome.curlCode = code;
    outcome.message = std::move(message);
    return outcome;
}

// How an exchange past its due time (Transfer::dueAt) ends: for want of
// progress while watched; else past its whole limit, as the library ends
// one past it (one that waited for a connection never having been sent).
TransferOutcome timedOut(const Transfer& transfer, int64_t now) WT_REQUIRES(workerThread) {
    if (transfer.idleWatched() && now > transfer.idleDeadline()) {
        return endedByWorker(TransferOutcome::Failure::IdleTimeout, "no progress within the time-out");
    }
    return endedByWorker(TransferOutcome::Failure::Transport,
                         transfer.place == Transfer::Place::Waiting
                             ? "the exchange's time limit ran out while it waited for a connection"
                             : "the exchange's time limit ran out",
                         CURLE_OPERATION_TIMEDOUT);
}
} // namespace

// The worker's loop: a pass over the commands, the exchanges and the timers,
// then a sleep until a socket, a timer or a command wants it. The thread
// lives as long as the process. Every member but the command queue (safe
// from any thread) and the id counter (atomic) is the worker thread's alone
// (WorkerThread.h): the engine's entry points reach them only by posting a
// command.
class TransferEngine::Worker {
public:
    // The worker's name among the process's threads (debuggers, /proc).
    static constexpr const char* kThreadName = "http-worker";

    static Worker*& instance() {
        static Worker* worker = nullptr;
        return worker;
    }

    Worker() : multi_(curl_multi_init()) {
        instance() = this;
        curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(ConnectionPool::kConnectionsPerOrigin));
        std::thread([this] {
            pthread_setname_np(pthread_self(), kThreadName);
            workerThread.runsHere();
            isWorkerThread = true;
            run();
        }).detach(); // lives as long as the process
    }

    // Any thread: the only way to reach the transfers.
    void post(std::function<void()> work) { commands_.post({nullptr, std::move(work)}); }
    void postStart(std::unique_ptr<Transfer> transfer) { commands_.post({std::move(transfer), nullptr}); }
    // Any thread.
    TransferId nextId() { return ++lastId_; }

    void start(std::unique_ptr<Transfer> transfer) WT_REQUIRES(workerThread) {
        Transfer& started = *transfer;
        started.touch();
        started.startedAt = passBegan_;
        if (started.request.origin.empty()) started.examinedOrigin = examineURL(started.request.url).origin;
        started.turns = &started.pool->turnsFor(started.origin());
        transfers_.emplace(started.id, std::move(transfer));
        // Behind those already waiting, even with a place free: one left
        // by a command of this pass goes to the first of them.
        if (started.turns->inMulti < ConnectionPool::kConnectionsPerOrigin && started.turns->waiting.empty()) {
            enter(started);
        } else {
            started.place = Transfer::Place::Waiting;
            started.turns->waiting.push_back(started.id);
            watchIdle(started);
        }
    }

    void cancel(TransferId id) WT_REQUIRES(workerThread) {
        auto found = transfers_.find(id);
        if (found == transfers_.end()) return;
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        transfers_.erase(found);
        forgetProgress(*transfer);
        // One still waiting leaves its origin's queue; the library never had it.
        leave(*transfer);
        OriginTurns& turns = *transfer->turns;
        handles_.recycle(*transfer);
        transfer.reset();
        admitWaiting(turns);
    }

    void setSuspended(TransferId id, bool suspended) WT_REQUIRES(workerThread) {
        if (Transfer* transfer = find(id)) {
            transfer->suspended = suspended;
            transfer->applyPause();
            watchIdle(*transfer);
        }
    }

    void resumeReceiving(TransferId id) WT_REQUIRES(workerThread) {
        if (Transfer* transfer = find(id)) {
            transfer->backpressured = false;
            // What the decoder kept from before the pause comes first.
            if (!transfer->drainDecoder(false)) return;
            transfer->applyPause();
            watchIdle(*transfer);
        }
    }

    void after(double seconds, std::function<void()> work) WT_REQUIRES(workerThread) {
        timers_.add(deadlineAfter(Clock::realMonotonicNanos(), seconds), std::move(work));
    }

    void reportAfterThisPass(TransferId id) WT_REQUIRES(workerThread) { unreported_.push_back(id); }
    int64_t passBegan() const WT_REQUIRES(workerThread) { return passBegan_; }

    void noteProgress(Transfer& transfer) WT_REQUIRES(workerThread) {
        transfer.lastActivity = passBegan_;
        if (transfer.progressPass == workerPassesBegun) return;
        transfer.progressPass = workerPassesBegun;
        progressed_.push_back(&transfer);
    }

    // A pool's last holder let go of it: no kept handle names its share
    // any more, and its kept connections close.
    void retire(ConnectionPool* pool) WT_REQUIRES(workerThread) {
        handles_.forgetShare(pool->share());
        delete pool;
    }

    Transfer* find(TransferId id) WT_REQUIRES(workerThread) {
        auto found = transfers_.find(id);
        return found == transfers_.end() ? nullptr : found->second.get();
    }

private:
    // Into the multi handle, in a place of its origin's; an exchange that
    // cannot start (no handle, no download file) ends here. It took no
    // place, so the one it was offered stays free for whoever offered it
    // (admitWaiting's loop hands it to the next in line): handed on from
    // here, a long line of such exchanges would nest one hand-over inside
    // another, one stack frame each, until the worker's stack runs out.
    void enter(Transfer& transfer) WT_REQUIRES(workerThread) {
        if (!configureExchange(transfer, handles_)) {
            tellEnded(take(transfer.id),
                transfer.easy ? endedByWorker(TransferOutcome::Failure::FileWrite, "cannot create the download file")
                              : endedByWorker(TransferOutcome::Failure::Transport, "no transfer handle could be made",
                                              CURLE_OUT_OF_MEMORY));
            return;
        }
        transfer.place = Transfer::Place::InMulti;
        ++transfer.turns->inMulti;
        curl_multi_add_handle(multi_, transfer.easy);
        // Suspended, or held by its client, while it waited.
        if (transfer.suspended || transfer.backpressured) curl_easy_pause(transfer.easy, CURLPAUSE_ALL);
        watchIdle(transfer);
    }

    // The places freed go to the origin's waiting exchanges, first come first.
    void admitWaiting(OriginTurns& turns) WT_REQUIRES(workerThread) {
        while (turns.inMulti < ConnectionPool::kConnectionsPerOrigin && !turns.waiting.empty()) {
            const TransferId id = turns.waiting.front();
            turns.waiting.pop_front();
            // Every exchange that ends leaves the queue first: the id is running.
            Transfer& next = *find(id);
            // Timed out by the clock read now, not at the pass's start: a
            // pass may last past a limit (a call out that blocks), and the
            // place have freed late in it. Such a one is never sent.
            if (const int64_t now = Clock::realMonotonicNanos(); now > next.dueAt()) {
                tellEnded(take(id), timedOut(next, now));
                continue;
            }
            next.place = Transfer::Place::Out;
            enter(next);
        }
    }

    // Out of the multi handle, or of its origin's queue; the place it held
    // is not handed on here (admitWaiting). An exchange leaving the multi
    // handle may also free a connection for a transfer waiting in curl's
    // own queue (one of another origin dialling the same host). Curl takes
    // such a transfer up inside its calls, back to connecting, but it moves
    // only in a later curl_multi_perform, and curl does not always leave a
    // due timer for it: with no socket of its own yet, nothing would end
    // the worker's sleep until the idle time-out. So a pass whose exchanges
    // left the multi handle is followed at once by another, when any
    // exchange is still in it: with none left, no transfer can wait in
    // curl's queue, and the pass would cost every lone request one more
    // poll and perform.
    void leave(Transfer& transfer) WT_REQUIRES(workerThread) {
        switch (transfer.place) {
        case Transfer::Place::InMulti:
            curl_multi_remove_handle(multi_, transfer.easy);
            placeFreed_ = true;
            --transfer.turns->inMulti;
            break;
        case Transfer::Place::Waiting:
            std::erase(transfer.turns->waiting, transfer.id);
            break;
        case Transfer::Place::Out:
            break;
        }
        transfer.place = Transfer::Place::Out;
    }

    std::unique_ptr<Transfer> take(TransferId id) WT_REQUIRES(workerThread) {
        auto found = transfers_.find(id);
        std::unique_ptr<Transfer> transfer = std::move(found->second);
        transfers_.erase(found);
        forgetProgress(*transfer);
        return transfer;
    }

    void finish(CURL* easy, CURLcode code) WT_REQUIRES(workerThread) {
        KeptHandle* kept = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &kept);
        Transfer& finished = *kept->transfer;
        leave(finished);
        if (finished.prepareResend(code)) {
            // Back in at once, in the place it held: none waiting took it.
            finished.place = Transfer::Place::InMulti;
            ++finished.turns->inMulti;
            curl_multi_add_handle(multi_, easy);
            return;
        }
        std::unique_ptr<Transfer> transfer = take(finished.id);
        const TransferOutcome outcome = transfer->conclude(code);
        end(std::move(transfer), outcome);
    }

    // The exchange is out of the multi handle (or its origin's queue) and of
    // the running ones: its handle goes back to the pool, its client is
    // told, and the place it held goes to the next exchange waiting for one.
    // The origin's turns outlive the exchange: the pool's last holder has it
    // destroyed by a command of a later pass (makePool).
    void end(std::unique_ptr<Transfer> transfer, const TransferOutcome& outcome) WT_REQUIRES(workerThread) {
        OriginTurns& turns = *transfer->turns;
        tellEnded(std::move(transfer), outcome);
        admitWaiting(turns);
    }

    // The handle back to the pool and the client told; no place handed on.
    void tellEnded(std::unique_ptr<Transfer> transfer, const TransferOutcome& outcome) WT_REQUIRES(workerThread) {
        handles_.recycle(*transfer);
        auto client = transfer->client;
        transfer.reset();
        client->transferFinished(outcome);
    }

    // A transfer's idle deadline only moves later while it is watched (each
    // sign of progress touches it), so the soonest one found by a look over
    // them all stays a bound until a transfer starts or is watched again:
    // those lower it themselves. The transfers are looked over only once
    // that bound has passed, not on every pass: with many requests waiting
    // for a connection, a look per pass cost each request one per request
    // in flight.
    void watchIdle(const Transfer& transfer) WT_REQUIRES(workerThread) {
        nextIdleDeadline_ = std::min(nextIdleDeadline_, transfer.dueAt());
    }

    void expireIdleTransfers() WT_REQUIRES(workerThread) {
        const int64_t now = Clock::realMonotonicNanos();
        if (now <= nextIdleDeadline_) return;
        nextIdleDeadline_ = kNoDeadline;
        std::vector<TransferId> expired;
        for (const auto& [id, transfer] : transfers_) {
            // One that moved in this pass is not idle, however long the pass.
            if (transfer->progressPass != workerPassesBegun && now > transfer->dueAt()) {
                expired.push_back(id);
            } else {
                watchIdle(*transfer);
            }
        }
        for (TransferId id : expired) {
            // One that ended meanwhile (it entered in a place freed by an
            // expiry before it and could not start) is gone already.
            if (!find(id)) continue;
            std::unique_ptr<Transfer> transfer = take(id);
            const TransferOutcome outcome = timedOut(*transfer, now);
            leave(*transfer);
            end(std::move(transfer), outcome);
        }
    }

    // The engine's own bound on the sleep: its next timer or idle time-out.
    // Curl shortens it to its own next timer by itself. With nothing in
    // flight and nothing scheduled only a command ends the sleep: it must
    // wake the worker, and a lost wake-up shows as a stalled exchange
    // instead of hiding behind a short sleep.
    int waitMillis(int64_t now) const WT_REQUIRES(workerThread) {
        if (placeFreed_ && !transfers_.empty()) return 0;
        int64_t wait = timers_.millisUntilNext(now, kIdleSleepMillis);
        if (nextIdleDeadline_ != kNoDeadline) {
            wait = std::min<int64_t>(wait, std::max<int64_t>(0, (nextIdleDeadline_ - now) / 1'000'000 + 1));
        }
        return static_cast<int>(std::clamp<int64_t>(wait, 0, kIdleSleepMillis));
    }

    [[noreturn]] void run() WT_REQUIRES(workerThread) {
        // What a pass tells the sessions' delegates reaches each delegate
        // queue in one operation, once the pass is over.
        DelegateEvents::Batch events;
        for (;;) {
            const int64_t ended = pass();
            events.send();
            commands_.sleep(multi_, waitMillis(ended));
        }
    }

    // One pass over the commands, the transfers (curl reads and writes what
    // its sockets allow and runs its due timers), and the engine's timers.
    // A transfer started or unpaused by a command moves in the same pass: a
    // request is sent in the pass that starts it.
    // Returns the clock read as it ended.
    int64_t pass() WT_REQUIRES(workerThread) {
        placeFreed_ = false;
        ++workerPassesBegun;
        passBegan_ = Clock::realMonotonicNanos();
        auto& commands = commands_.take();
        for (auto& command : commands) {
            if (command.start) {
                start(std::move(command.start));
            } else {
                command.work();
            }
        }
        commands.clear(); // what the commands held goes now, not at the next pass
        int running = 0;
        curl_multi_perform(multi_, &running);
        // By id: a transfer noted outside the sockets' pass (a command
        // draining its decoder) may have ended since.
        for (TransferId id : unreported_) {
            if (Transfer* transfer = find(id)) transfer->reportReceived();
        }
        unreported_.clear();
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
        }
        expireIdleTransfers();
        timers_.runDue();
        // What moved in this pass counts from the pass's end from now on.
        const int64_t ended = Clock::realMonotonicNanos();
        for (Transfer* transfer : progressed_) transfer->lastActivity = ended;
        progressed_.clear();
        return ended;
    }

    // One that ends in the pass it moved in is no longer stamped at its end.
    void forgetProgress(Transfer& transfer) WT_REQUIRES(workerThread) {
        if (transfer.progressPass == workerPassesBegun) std::erase(progressed_, &transfer);
    }

    static constexpr int kIdleSleepMillis = 60'000;
    static constexpr int64_t kNoDeadline = std::numeric_limits<int64_t>::max();

    CURLM* const multi_; // the worker's alone from its making on
    CommandQueue commands_;
    std::atomic<TransferId> lastId_{0};
    // The running exchanges' entries come from a pool of the worker's own:
    // one made per request and freed in the same thread, handed out again
    // from the pool's free list without the allocator.
    std::pmr::unsynchronized_pool_resource transferEntries_ WT_GUARDED_BY(workerThread);
    std::pmr::unordered_map<TransferId, std::unique_ptr<Transfer>> transfers_ WT_GUARDED_BY(workerThread){&transferEntries_};
    EasyHandlePool handles_ WT_GUARDED_BY(workerThread);
    TimerQueue timers_ WT_GUARDED_BY(workerThread);
    // An exchange left the multi handle during this pass (leave).
    bool placeFreed_ WT_GUARDED_BY(workerThread) = false;
    // When the pass in progress began (thisPassBegan).
    int64_t passBegan_ WT_GUARDED_BY(workerThread) = 0;
    // The transfers that moved in the pass in progress (noteProgress); the
    // passes are counted in workerPassesBegun.
    std::vector<Transfer*> progressed_ WT_GUARDED_BY(workerThread);
    // Transfers with received bytes not yet reported (reportAfterThisPass).
    std::vector<TransferId> unreported_ WT_GUARDED_BY(workerThread);
    // No watched transfer times out before this (watchIdle).
    int64_t nextIdleDeadline_ WT_GUARDED_BY(workerThread) = kNoDeadline;
};

uint64_t workerPassesBegun = 0;

Transfer* findRunningTransfer(Transport::TransferId id) { return TransferEngine::Worker::instance()->find(id); }

void reportAfterThisPass(Transport::TransferId id) { TransferEngine::Worker::instance()->reportAfterThisPass(id); }

int64_t thisPassBegan() { return TransferEngine::Worker::instance()->passBegan(); }

void noteProgress(Transfer& transfer) { TransferEngine::Worker::instance()->noteProgress(transfer); }

TransferEngine::TransferEngine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    worker_ = new Worker(); // never destroyed: the worker thread runs until the process ends
}

TransferEngine& TransferEngine::shared() {
    static TransferEngine* engine = new TransferEngine();
    return *engine;
}

// A pool's kept connections are closed on the worker, the one thread that
// touches curl's handles and sockets (the share has no lock callbacks).
// Posted even from the worker itself, so that no pool goes inside one of
// curl's calls.
std::shared_ptr<ConnectionPool> TransferEngine::makePool() {
    return std::shared_ptr<ConnectionPool>(new ConnectionPool(), [this](ConnectionPool* pool) {
        worker_->post([this, pool]() WT_REQUIRES(workerThread) { worker_->retire(pool); });
    });
}

TransferEngine::TransferId TransferEngine::start(TransferRequest&& request, std::shared_ptr<TransferClient> client,
                                                 std::shared_ptr<ConnectionPool> pool) {
    const TransferId id = worker_->nextId();
    worker_->postStart(std::make_unique<Transfer>(id, std::move(request), std::move(client), std::move(pool)));
    return id;
}

void TransferEngine::cancel(TransferId id) {
    worker_->post([this, id]() WT_REQUIRES(workerThread) { worker_->cancel(id); });
}
void TransferEngine::setSuspended(TransferId id, bool suspended) {
    worker_->post([this, id, suspended]() WT_REQUIRES(workerThread) { worker_->setSuspended(id, suspended); });
}
void TransferEngine::resumeReceiving(TransferId id) {
    worker_->post([this, id]() WT_REQUIRES(workerThread) { worker_->resumeReceiving(id); });
}

void TransferEngine::after(double seconds, std::function<void()> work) {
    worker_->post([this, seconds, work = std::move(work)]() WT_REQUIRES(workerThread) mutable { worker_->after(seconds, std::move(work)); });
}

} // namespace platform::http_detail
