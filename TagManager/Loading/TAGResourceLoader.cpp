/*
 * Downloads a container and reports the outcome to a TAGLoadCallback. The scheduler holds the
 * settings and a one-shot timer; when the timer fires, it copies the settings into a new
 * TAGResourceLoader and starts it. The loader builds the URL, gathers the body piece by piece and,
 * on completion, turns the error, status and body into one success or failure call. The loader's
 * fields have no lock and rely on its events arriving through a single run loop, while the
 * scheduler guards its own with lock_.
 */
#include "TagManager/Loading/TAGResourceLoader.h"

#include "TagManager/Delivery/TAGSessionRouter.h"
#include "TagManager/Format/TAGMessageDescription.h"
#include "TagManager/Format/TAGValueEscapeUtil.h"
#include "TagManager/Runtime/TAGEnvironmentMacros.h"
#include "TagManager/Util/TAGLog.h"

#include "platform/foundation/Exception.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"

#include "resourcewithmetadata.pb.h"

namespace {

bool isBlank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

} // namespace

std::string TAGResourceLoader::sdkVersion() { return "i" + std::to_string(TAGRuntimeVersion::kVersionNumber); }

TAGResourceLoader::TAGResourceLoader(std::string containerId) : containerId_(std::move(containerId)) {
    // Fills pathAndQuery_ with the default, so a loader whose path is never set still asks for its
    // container.
    setCtfeUrlPathAndQuery(std::nullopt);
}

void TAGResourceLoader::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
    // The id is percent-encoded: it must not change the request's shape.
    pathAndQuery_ = pathAndQuery ? std::move(*pathAndQuery) : "/r?id=" + TAGValueEscapeUtil::urlEncode(containerId_);
}

std::string TAGResourceLoader::ctfeUrl() const {
    // "&v=" is appended without a check, so a custom path must already contain "?" and a query.
    // With the default path, the id "A&B" becomes "/r?id=A%26B&v=...".
    std::string url = serverAddress_ + pathAndQuery_ + "&v=" + sdkVersion();
    // The fingerprint comes from the server: encoded, so "&" or "#" in it cannot add to the request.
    if (previousVersion_ && !isBlank(*previousVersion_))
        url += "&pv=" + TAGValueEscapeUtil::urlEncode(*previousVersion_);
    return url;
}

void TAGResourceLoader::loadResourceAsync() {
    platform::URLRequest request(ctfeUrl(), platform::URLRequestCachePolicy::UseProtocolCachePolicy,
                                 TAGSessionRouter::kRequestTimeoutSeconds);
    std::shared_ptr<platform::RunLoop> runLoop = platform::RunLoop::current();
    // The handlers hold this pointer, which keeps the loader alive after the caller drops its own.
    // The loader must therefore be owned by a shared_ptr before this call.
    auto self = shared_from_this();
    const uint64_t task = TAGSessionRouter::start(
        request, [runLoop](std::function<void()> event) { runLoop->perform(std::move(event)); },
        {[self](const platform::HTTPURLResponse& response) { self->didReceiveResponse(response.statusCode()); },
         [self](const platform::Data& data) { self->didReceiveData(data); },
         [self](const platform::ErrorPtr& error) { self->didComplete(error); }});
    // Zero means that no download was started, so the failure is reported from here instead of
    // from didComplete.
    if (!task) {
        if (callback_) callback_->onFailure(kTAGLoadFailureNotAvailable);
        return;
    }
    if (callback_) callback_->startLoad();
}

void TAGResourceLoader::didReceiveResponse(int statusCode) {
    // A new response begins a new body, so bytes and the size mark from an earlier one are
    // dropped.
    responseData_.clear();
    tooLarge_ = false;
    statusCode_ = statusCode;
}

void TAGResourceLoader::didReceiveData(const platform::Data& data) {
    if (tooLarge_) return;
    // A body of exactly 10485760 bytes is still accepted. One byte more discards what was
    // gathered, and later pieces are ignored.
    if (responseData_.size() + data.size() > kMaximumBodyBytes) {
        tooLarge_ = true;
        responseData_.clear();
        return;
    }
    responseData_.insert(responseData_.end(), data.begin(), data.end());
}

void TAGResourceLoader::didComplete(const platform::ErrorPtr& error) {
    if (!callback_) return;
    if (error) {
        responseData_.clear();
        TAGLog::warning("Error when loading resources from url: " + ctfeUrl() + " " + error->description());
        callback_->onFailure(kTAGLoadFailureNotAvailable);
        return;
    }
    if (statusCode_ == 200) {
        tagp::TAGPSupplementedEncodedResource resource;
        // tooLarge_ has to be tested first: the buffer was emptied, and zero bytes can parse as a
        // message with no fields set, which would look like "no change". ParsePartialFromArray
        // does not check required fields, so IsInitialized does. The size limit keeps the cast to
        // int in range.
        const bool parsed = !tooLarge_ &&
                            resource.ParsePartialFromArray(responseData_.data(), static_cast<int>(responseData_.size())) &&
                            resource.IsInitialized();
        if (!parsed) {
            TAGLog::warning("Error when parsing downloaded resources from url: " + ctfeUrl() +
                            (tooLarge_ ? " (body larger than the limit)" : ""));
            callback_->onFailure(kTAGLoadFailureServerError);
        } else {
            TAGLog::verbose("Successfully loaded supplemented resource: " + TAGMessageDescription::of(resource));
            // An answer with neither part still goes to onSuccess, so the callback has to check
            // has_resource itself.
            if (!resource.has_resource() && resource.supplemental_size() == 0)
                TAGLog::verbose("No change for container: " + containerId_);
            callback_->onSuccess(resource);
        }
        TAGLog::verbose("Load resource from network finished");
    } else if (statusCode_ == 404) {
        TAGLog::warning("No data was retrieved from the given url:" + ctfeUrl() + ". Make sure container_id:" +
                        containerId_ + " is correct.");
        callback_->onFailure(kTAGLoadFailureServerError);
    } else {
        TAGLog::warning("Error when loading resources from url: " + ctfeUrl() +
                        " status code = " + std::to_string(statusCode_));
        callback_->onFailure(kTAGLoadFailureIOError);
    }
}

TAGResourceLoaderScheduler::~TAGResourceLoaderScheduler() { close(); }

void TAGResourceLoaderScheduler::setLoadCallback(std::shared_ptr<TAGLoadCallback> callback) {
    platform::MutexLock guard(lock_);
    loadCallback_ = std::move(callback);
}

void TAGResourceLoaderScheduler::setCtfeServerAddress(std::optional<std::string> address) {
    platform::MutexLock guard(lock_);
    serverAddress_ = std::move(address);
}

void TAGResourceLoaderScheduler::setCtfeUrlPathAndQuery(std::optional<std::string> pathAndQuery) {
    platform::MutexLock guard(lock_);
    pathAndQuery_ = std::move(pathAndQuery);
}

// Only the previous version is fixed by this call. Callback, address and path are read when the
// timer fires, so setters called in the meantime still affect the pending load. A delay of 1500
// becomes 1.5 seconds.
void TAGResourceLoaderScheduler::loadAfterDelay(double delayMillis, std::optional<std::string> previousVersion) {
    platform::MutexLock guard(lock_);
    TAGLog::verbose("scheduleTask: containerId=" + containerId_ + " delay=" + std::to_string(delayMillis));
    if (timer_) timer_->invalidate();
    previousVersion_ = std::move(previousVersion);
    std::weak_ptr<TAGResourceLoaderScheduler> weak = weak_from_this();
    // The scheduler owns the timer, so a strong pointer in the timer's closure would form a cycle
    // and keep both alive. If the scheduler is gone when the timer fires, nothing happens.
    timer_ = platform::Timer::create(delayMillis / 1000.0, false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->requestResource();
    });
    platform::RunLoop::current()->addTimer(timer_);
}

// Stops a pending load only. A download already started belongs to its loader and still reports to
// the callback.
void TAGResourceLoaderScheduler::close() {
    platform::MutexLock guard(lock_);
    if (timer_) timer_->invalidate();
}

void TAGResourceLoaderScheduler::requestResource() {
    std::shared_ptr<TAGResourceLoader> loader = std::make_shared<TAGResourceLoader>(containerId_);
    {
        platform::MutexLock guard(lock_);
        // Checked when the timer fires, not in loadAfterDelay, so a missing callback raises on the
        // run loop rather than at the scheduling call.
        if (!loadCallback_)
            platform::Exception::raise("IllegalStateException",
                                       "Callback must be set before scheduleTaskWithDelay is called.");
        loader->setCallback(loadCallback_);
        if (serverAddress_) {
            TAGLog::debug("Setting CTFE server address to " + *serverAddress_);
            loader->setCtfeServerAddress(*serverAddress_);
        }
        if (pathAndQuery_) TAGLog::debug("Setting CTFE url path to " + *pathAndQuery_);
        // Nullopt makes the loader use its default path, whereas a missing server address simply
        // leaves the loader's default untouched.
        loader->setCtfeUrlPathAndQuery(pathAndQuery_);
        loader->setPreviousVersion(previousVersion_);
    }
    // Runs after lock_ is released, because the loader may call the callback before returning, and
    // a callback that schedules the next load needs the same lock.
    loader->loadResourceAsync();
}
