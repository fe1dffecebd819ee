#pragma once
// What a URL session tells its delegate, on the session's delegate queue, one
// call at a time, in each task's order: challenge, redirection, body stream,
// sent-body progress, response, data (or download progress and the finished
// file), completion last.
//
// A method that answers through a completion returns false when the delegate
// does not implement it; it must then not call the completion, and the session
// does what it does for a delegate without that method.

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/http/AuthenticationChallenge.h"
#include "platform/http/BodyStream.h"
#include "platform/http/CachedURLResponse.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

class URLSession;
class URLSessionTask;

// The platform's published values.
enum class URLSessionResponseDisposition : int { Cancel = 0, Allow = 1, BecomeDownload = 2 };

class URLSessionDelegate {
public:
    using SessionPtr = std::shared_ptr<URLSession>;
    using TaskPtr = std::shared_ptr<URLSessionTask>;

    virtual ~URLSessionDelegate() = default;

    // Session.
    virtual void didBecomeInvalid(const SessionPtr&, const ErrorPtr&) {}
    // Whether this delegate may answer a server-trust challenge, by either
    // challenge method. One that never does says false: its session then
    // checks each server by the default evaluation during the handshake,
    // instead of stopping the handshake to ask and connecting again. Read
    // once, when the session is made.
    virtual bool answersServerTrust() const { return true; }
    // Session-wide challenges (server trust); when not implemented the task-level method is asked.
    virtual bool didReceiveChallenge(const SessionPtr&, const AuthenticationChallenge&, const ChallengeCompletion&) {
        return false;
    }
    // Background sessions: every event so far has been delivered (the last task completed).
    virtual bool didFinishEventsForBackgroundSession(const SessionPtr&) { return false; }

    // Tasks. Without an answer, redirections are followed.
    virtual bool willPerformHTTPRedirection(const SessionPtr&, const TaskPtr&, const HTTPURLResponse&, const URLRequest&,
                                            const std::function<void(std::optional<URLRequest>)>&) {
        return false;
    }
    virtual bool didReceiveTaskChallenge(const SessionPtr&, const TaskPtr&, const AuthenticationChallenge&,
                                         const ChallengeCompletion&) {
        return false;
    }
    // A fresh body stream for sending a streamed request again; without an
    // answer the stream's own copy is used.
    virtual bool needNewBodyStream(const SessionPtr&, const TaskPtr&, const std::function<void(std::shared_ptr<BodyStream>)>&) {
        return false;
    }
    virtual void didSendBodyData(const SessionPtr&, const TaskPtr&, int64_t /*bytesSent*/, int64_t /*totalBytesSent*/,
                                 int64_t /*totalBytesExpectedToSend*/) {}
    virtual void didCompleteWithError(const SessionPtr&, const TaskPtr&, const ErrorPtr&) {}

    // Data tasks. Without an answer, the response is allowed.
    virtual bool didReceiveResponse(const SessionPtr&, const TaskPtr&, const HTTPURLResponse&,
                                    const std::function<void(URLSessionResponseDisposition)>&) {
        return false;
    }
    virtual void didBecomeDownloadTask(const SessionPtr&, const TaskPtr& /*dataTask*/, const TaskPtr& /*downloadTask*/) {}
    virtual void didReceiveData(const SessionPtr&, const TaskPtr&, const Data&) {}
    // After the last data, before the completion: the response the session's
    // URL cache is about to keep. Answer with it, a changed one, or nothing to
    // keep nothing; without an answer it is kept as proposed.
    virtual bool willCacheResponse(const SessionPtr&, const TaskPtr&, const CachedURLResponse& /*proposed*/,
                                   const std::function<void(std::optional<CachedURLResponse>)>&) {
        return false;
    }

    // Download tasks. The file at `location` is removed when this returns.
    virtual void didFinishDownloading(const SessionPtr&, const TaskPtr&, const std::string& /*location*/) {}
    virtual void didWriteData(const SessionPtr&, const TaskPtr&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/,
                              int64_t /*totalBytesExpectedToWrite*/) {}
    virtual void didResumeAtOffset(const SessionPtr&, const TaskPtr&, int64_t /*fileOffset*/, int64_t /*expectedTotalBytes*/) {}
};

} // namespace platform
