/*
 * Puts a server's certificate chain to the delegate and acts on the verdict. askForTrust shares
 * one once-only flag between the delegate's answer and a timer. The winning answer goes through
 * trustRefusal, and either fails the task or stores the chain in its runtime and starts a new
 * exchange. presentAcceptedChain copies the stored chain into a transfer request.
 */
#include "platform/http/TaskTrust.h"

#include "platform/http/DefaultServerTrust.h"
#include "platform/http/TaskDriver.h"
#include "platform/http/TaskRun.h"
#include "platform/http/URLError.h"

namespace platform::http_detail {

namespace {

// The delegate answered first: an accepted chain is the task's, and its exchange runs again.
void trustDecided(const std::shared_ptr<TaskRun>& run, const std::vector<Bytes>& chain, const std::string& host,
                  AuthChallengeDisposition disposition, const std::shared_ptr<URLCredential>& credential)
    WT_EXCLUDES(TaskDriver::mutex(run->task())) {
    // The answer may come long after the question; once the run is no longer current it is dropped
    // and the stored trust stays as it was.
    if (!run->current()) return;
    const auto& session = run->session();
    if (const auto refusal = trustRefusal(disposition, credential, chain, host, session->configuration().additionalTrustedCAFile())) {
        run->failWith(*refusal);
        return;
    }
    const auto& task = run->task();
    {
        // Chain and host change together under the lock, which is released before startExchange is
        // called.
        platform::MutexLock lock(TaskDriver::mutex(task));
        auto& trust = TaskDriver::runtime(task).trust;
        trust.pending.reset();
        trust.acceptedChain = chain;
        trust.acceptedHost = host;
    }
    TaskDriver::startExchange(session, task);
}

} // namespace

std::optional<int64_t> trustRefusal(AuthChallengeDisposition disposition, const std::shared_ptr<URLCredential>& credential,
                                    const std::vector<Bytes>& chain, const std::string& host, const std::string& additionalCAFile) {
    switch (disposition) {
    case AuthChallengeDisposition::UseCredential:
        // Only the credential's presence counts here: with one, the chain is accepted without the
        // default evaluation.
        if (credential) return std::nullopt;
        [[fallthrough]]; // a missing credential gets the default evaluation
    case AuthChallengeDisposition::PerformDefaultHandling:
        if (defaultTrustAccepts(chain, host, additionalCAFile)) return std::nullopt;
        return kURLErrorServerCertificateUntrusted;
    case AuthChallengeDisposition::CancelAuthenticationChallenge: return kURLErrorCancelled;
    case AuthChallengeDisposition::RejectProtectionSpace: break;
    }
    return kURLErrorServerCertificateUntrusted;
}

void askForTrust(const std::shared_ptr<TaskRun>& run, std::vector<Bytes> chain, const std::string& host) {
    std::vector<Certificate> certificates;
    for (const auto& der : chain) {
        if (auto certificate = Certificate::fromDER(der)) certificates.push_back(std::move(*certificate));
    }
    auto trust = std::make_shared<Trust>(certificates, TrustPolicy::sslServer(host));
    auto decision = std::make_shared<TrustDecision>();
    {
        platform::MutexLock lock(TaskDriver::mutex(run->task()));
        // Stored before the timer is armed and the challenge posted, so the flag can be found
        // before either can settle it.
        TaskDriver::runtime(run->task()).trust.pending = decision;
    }
    // No answer within the time-out ends the task; the worker goes on with
    // the other transfers meanwhile.
    TaskDriver::transport(run->session()).after(run->idleTimeout(), [weak = std::weak_ptr<TaskRun>(run), decision] {
        const auto timedOut = weak.lock();
        if (timedOut && decision->take() && timedOut->current()) timedOut->failWith(kURLErrorTimedOut);
    });
    const std::string url = run->task()->currentRequest().url();
    AuthenticationChallenge challenge(URLProtectionSpace(host, portOf(url), "https", kAuthenticationMethodServerTrust, trust));
    // Moved only after the certificates were built from it; copies of the completion then share
    // one chain.
    auto shared = std::make_shared<const std::vector<Bytes>>(std::move(chain));
    run->post([run, challenge, decision, shared, host](URLSessionDelegate* delegate) {
        ChallengeCompletion completion = [run, decision, shared, host](AuthChallengeDisposition disposition,
                                                                       std::shared_ptr<URLCredential> credential) {
            if (decision->take()) trustDecided(run, *shared, host, disposition, credential);
        };
        // The session-wide method is asked first, the task's only if that returns false. When
        // neither takes the challenge, the default goes through the same completion, so it too
        // yields to a time-out that came first.
        if (!delegate || (!delegate->didReceiveChallenge(run->session(), challenge, completion) &&
                          !delegate->didReceiveTaskChallenge(run->session(), run->task(), challenge, completion))) {
            completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
        }
    });
}

// Before any chain was accepted, both copied fields are empty.
void presentAcceptedChain(const TrustState& trust, TransferRequest& transfer) {
    transfer.trustedChain = trust.acceptedChain;
    transfer.trustedHost = trust.acceptedHost;
}

} // namespace platform::http_detail
