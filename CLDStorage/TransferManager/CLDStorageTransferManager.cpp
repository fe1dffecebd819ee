#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"

#include "CLDCore/Serialization/CLDPropertyCopying.h"
#include "CLDCore/Utility/CLDExecutor.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Service/CLDServiceRegistry.h"
#include "CLDStorage/Client/CLDStorageRequestRetryHandler.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UUID.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/security/Digest.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using platform::Value;
using UploadRequestPtr = std::shared_ptr<CLDStorageTransferManagerUploadRequest>;

namespace {

CLDServiceRegistry<CLDStorageTransferManager>& registry() {
    static auto* instance = new CLDServiceRegistry<CLDStorageTransferManager>(
        [](const std::shared_ptr<CLDServiceConfiguration>& configuration) {
            return std::make_shared<CLDStorageTransferManager>(configuration,
                                                               CLDStorageTransferManager::defaultCacheName());
        });
    return *instance;
}

// The root of every resume cache: private to the user, since the cached
// requests name the user's files and uploads.
std::string cacheRootPath() {
    const std::string root =
        platform::Directories::temporary() + "/" + CLDStorageTransferManager::defaultCacheName();
    platform::FileManager::createDirectory(root, true, nullptr, 0700);
    ::chmod(root.c_str(), 0700);
    return root;
}

// The parts of an upload's completed-parts value, in its order.
std::vector<std::shared_ptr<CLDStorageCompletedPart>> completedParts(const Value& parts) {
    std::vector<std::shared_ptr<CLDStorageCompletedPart>> found;
    if (parts.isArray()) {
        for (const Value& part : *parts.asArray())
            if (auto completed = part.as<CLDStorageCompletedPart>())
                found.push_back(std::move(completed));
    }
    return found;
}

// The manager's error for a file that is no longer the one its parts were cut from.
platform::ErrorPtr fileChangedError(const std::string& path) {
    return cld_transferManagerError(CLDStorageTransferManagerErrorFileChanged,
                                    "The file changed while it was being uploaded.",
                                    Value::makeDictionary({{"path", path}}));
}

// Copies up to `length` bytes of `source` from `position` on to the end of
// `target`: in the kernel where it can (without passing through this
// process), else through a buffer (the kernel copies nothing from one file
// system to another of a different kind). Returns the bytes copied (fewer
// when the source ended first) and the error that stopped the copy, if any.
std::pair<uint64_t, int> copyRange(int source, off_t position, int target, uint64_t length) {
    uint64_t done = 0;
    bool inKernel = true;
    std::vector<uint8_t> buffer;
    while (done < length) {
        ssize_t count = 0;
        if (inKernel) {
            count = ::copy_file_range(source, &position, target, nullptr, length - done, 0);
            if (count < 0 && (errno == EXDEV || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL)) {
                inKernel = false;
                buffer.resize(1 << 20);
                continue;
            }
        } else {
            count = ::pread(source, buffer.data(), std::min<uint64_t>(buffer.size(), length - done), position);
            for (ssize_t written = 0; written < count;) {
                const ssize_t step = ::write(target, buffer.data() + written, static_cast<size_t>(count - written));
                if (step < 0 && errno != EINTR)
                    return {done, errno};
                written += std::max<ssize_t>(step, 0);
            }
            position += std::max<ssize_t>(count, 0);
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return {done, errno};
        if (count == 0)
            break;
        done += static_cast<uint64_t>(count);
    }
    return {done, 0};
}

// Copies exactly `length` bytes of the file at `offset` into a new private
// file from a file still of `fileSize` bytes; an error when it cannot be
// read or written, a changed file's when it has changed size.
bool cutPart(const std::string& path, uint64_t offset, uint64_t length, uint64_t fileSize,
             const std::string& partPath, platform::ErrorPtr* error) {
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        *error = platform::Error::fromErrno(errno, path);
        return false;
    }
    const int target = ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (target < 0) {
        *error = platform::Error::fromErrno(errno, partPath);
        ::close(source);
        return false;
    }
    struct stat status {};
    const bool sameSize = ::fstat(source, &status) == 0 && static_cast<uint64_t>(status.st_size) == fileSize;
    const auto [done, failure] = sameSize ? copyRange(source, static_cast<off_t>(offset), target, length) : std::pair<uint64_t, int>{0, 0};
    ::close(source);
    const int closed = ::close(target) == 0 ? 0 : errno;
    if (failure != 0 || closed != 0) {
        ::unlink(partPath.c_str());
        *error = platform::Error::fromErrno(failure != 0 ? failure : closed, failure != 0 ? path : partPath);
        return false;
    }
    if (done != length) {
        ::unlink(partPath.c_str());
        *error = fileChangedError(path);
        return false;
    }
    return true;
}

// The output a storage call's task succeeded with; null when it failed.
template <class Output> std::shared_ptr<Output> outputOf(const CLDTaskPtr& task) {
    if (task->error() || task->exception() || task->isCancelled())
        return nullptr;
    return task->result().as<Output>();
}

template <class Output> std::shared_ptr<Output> outputCopiedFrom(const Value& result) {
    auto output = std::make_shared<Output>();
    if (auto source = result.as<CLDMapModel>())
        cld_copyPropertiesFromObject(*output, *source);
    return output;
}

// The manager's own error for a transfer paused or cancelled by its caller;
// nothing while it runs.
std::optional<Value> stoppedByCaller(const UploadRequestPtr& request) {
    const int32_t state = request->state.load();
    if (state == CLDStorageTransferManagerRequestStateCanceling)
        return cld_failWith(cld_transferManagerError(CLDStorageTransferManagerErrorCancelled,
                                                     "The upload has been cancelled."));
    if (state == CLDStorageTransferManagerRequestStatePaused)
        return cld_failWith(cld_transferManagerError(CLDStorageTransferManagerErrorPaused,
                                                     "The upload has been paused."));
    return std::nullopt;
}

// Seconds on the platform clock since `since` (its monotonic nanoseconds).
double secondsSince(int64_t since) {
    return static_cast<double>(platform::Clock::monotonicNanos() - since) / platform::Clock::kNanosPerSecond;
}

// A wait on the platform clock before `next` runs (virtual in tests).
CLDTaskPtr after(double seconds, CLDTask::ContinuationBlock next) {
    return CLDTask::taskWithDelay(static_cast<int32_t>(seconds * 1000))->continueWithBlock(std::move(next));
}

// How the object the service holds differs from the one this upload makes
// (its size and tag, and the representation the request asked for); nothing
// when it is that object.
std::optional<std::string> differenceFromUpload(const CLDStorageHeadObjectOutput& stored,
                                                const CLDStorageTransferManagerUploadRequest& request, uint64_t size,
                                                const std::string& tag) {
    if (tag.empty())
        return "no tag of the upload to compare with";
    const std::string heldTag = stored.ETag.stringOr();
    if (!stored.contentLength.isNumber() || static_cast<uint64_t>(stored.contentLength.integerValue()) != size ||
        heldTag != tag)
        return "the key holds an object tagged " + heldTag + " of " +
               std::to_string(stored.contentLength.integerValue()) + " bytes, not the upload's " + tag + " of " +
               std::to_string(size) + " bytes";
    const std::tuple<const char*, const Value*, const Value*> fields[] = {
        {"Content-Type", &request.contentType, &stored.contentType},
        {"Content-Encoding", &request.contentEncoding, &stored.contentEncoding},
        {"Content-Language", &request.contentLanguage, &stored.contentLanguage},
        {"Content-Disposition", &request.contentDisposition, &stored.contentDisposition},
        {"Cache-Control", &request.cacheControl, &stored.cacheControl},
    };
    for (const auto& [name, asked, held] : fields) {
        if (asked->isString() && !asked->stringOr().empty() && held->stringOr() != asked->stringOr())
            return "the object tagged " + tag + " has " + name + " '" + held->stringOr() + "', not '" +
                   asked->stringOr() + "'";
    }
    // User metadata names are matched whatever their case, as header names are.
    const auto heldMetadata = [&stored](const std::string& name) -> std::optional<std::string> {
        if (!stored.metadata.isDictionary())
            return std::nullopt;
        for (const auto& [heldName, value] : *stored.metadata.asDictionary()) {
            const std::string text = heldName.stringOr();
            if (text.size() == name.size() && strncasecmp(text.c_str(), name.c_str(), name.size()) == 0)
                return value.stringOr();
        }
        return std::nullopt;
    };
    if (request.metadata.isDictionary()) {
        for (const auto& [name, value] : *request.metadata.asDictionary()) {
            const auto held = heldMetadata(name.stringOr());
            if (held != value.stringOr())
                return "the object tagged " + tag + " has " +
                       (held ? "metadata " + name.stringOr() + " '" + *held + "'"
                             : "no metadata " + name.stringOr()) +
                       ", not '" + value.stringOr() + "'";
        }
    }
    return std::nullopt;
}

// The output of an upload whose object was found by looking at the key.
std::shared_ptr<CLDStorageTransferManagerUploadOutput> outputOfStored(const CLDStorageHeadObjectOutput& stored) {
    auto output = std::make_shared<CLDStorageTransferManagerUploadOutput>();
    output->ETag = stored.ETag;
    output->versionId = stored.versionId;
    output->expiration = stored.expiration;
    output->serverSideEncryption = stored.serverSideEncryption;
    output->SSEKMSKeyId = stored.SSEKMSKeyId;
    output->SSECustomerAlgorithm = stored.SSECustomerAlgorithm;
    output->SSECustomerKeyMD5 = stored.SSECustomerKeyMD5;
    return output;
}

// A look at the object an upload request stores (its key, and the
// customer's key the object is encrypted with).
std::shared_ptr<CLDStorageHeadObjectRequest> headRequestFor(const CLDStorageTransferManagerUploadRequest& request) {
    auto head = std::make_shared<CLDStorageHeadObjectRequest>();
    head->bucket = request.bucket;
    head->key = request.key;
    head->SSECustomerAlgorithm = request.SSECustomerAlgorithm;
    head->SSECustomerKey = request.SSECustomerKey;
    head->SSECustomerKeyMD5 = request.SSECustomerKeyMD5;
    return head;
}

// The client's retry rules for a request whose lost answer the manager
// settles itself (waits that double, then a look at the object): a failed
// transport is handed back at once, not sent again here as well.
class SettledByManagerRetryHandler : public CLDStorageRequestRetryHandler {
public:
    using CLDStorageRequestRetryHandler::CLDStorageRequestRetryHandler;
    CLDRetryType shouldRetry(uint32_t currentRetryCount, const std::shared_ptr<const platform::HTTPURLResponse>& response,
                             const Value& data, const platform::ErrorPtr& error) override {
        if (cld_answerMissing(error))
            return CLDRetryTypeShouldNotRetry;
        return CLDStorageRequestRetryHandler::shouldRetry(currentRetryCount, response, data, error);
    }
};

// An object found to be the upload's by its bytes and representation may
// be an older one alike (stored before the upload began, `startedAt` seconds
// since 1970; 0 when not known): it is reported as found, and the log says so.
void notePredating(const CLDStorageHeadObjectOutput& stored, double startedAt) {
    const platform::Date* modified = stored.lastModified.asDate();
    if (!modified || startedAt <= 0 || modified->timeIntervalSince1970() >= startedAt)
        return;
    CLDLog(CLDLogLevelInfo,
           "The object found (tag %s, version %s) predates this upload: it was stored %.0f s before the upload began",
           stored.ETag.stringOr().c_str(), stored.versionId.stringOr("none").c_str(),
           startedAt - modified->timeIntervalSince1970());
}

// The manager's error for an upload that ended without its object stored or
// confirmed: `why` first, the service's last error beneath it.
platform::ErrorPtr notStored(const std::string& why, const CLDTaskPtr& failed) {
    Value userInfo = Value::makeDictionary();
    if (failed && failed->error())
        userInfo.set(platform::kUnderlyingErrorKey, Value(failed->error()));
    return cld_transferManagerError(CLDStorageTransferManagerErrorNotStored, why, std::move(userInfo));
}

// The manager's error for an upload whose object could not be looked at
// (`look`, the look's task): it may be stored.
platform::ErrorPtr unconfirmed(const std::string& why, const CLDTaskPtr& look) {
    Value userInfo = Value::makeDictionary();
    if (look && look->error())
        userInfo.set(platform::kUnderlyingErrorKey, Value(look->error()));
    return cld_transferManagerError(CLDStorageTransferManagerErrorUnconfirmed, why, std::move(userInfo));
}

// Whether a look at the object (HEAD) told what the key holds: the object,
// or a 404 that there is none. A refusal, a failure or a lost answer tells
// neither.
bool lookAnswered(const CLDTaskPtr& look) {
    return outputOf<CLDStorageHeadObjectOutput>(look) || cld_answerStatus(look->error()) == 404;
}

// What became of a look at the object that did not answer, for the messages.
std::string lookOutcome(const CLDTaskPtr& look) {
    const auto& error = look->error();
    if (!error)
        return "ended without an answer";
    if (cld_answerMissing(error))
        return "got no answer (" + error->description() + ")";
    if (cld_serviceFailed(error))
        return "failed at the service (" + error->description() + ")";
    return "was refused (" + error->description() + ")";
}

// The description of the service's last error, for the log.
std::string lastError(const CLDTaskPtr& failed) {
    return failed && failed->error() ? failed->error()->description() : std::string("no error");
}

} // namespace

// A search through the key's uploads for the one a creation whose answer was
// lost started: the position of the next page, and what the pages told.
struct CLDStorageTransferManager::StartedUploadSearch {
    // When the creation was sent (seconds since 1970 on the signing clock).
    double sentAt = 0;
    Value keyMarker;
    Value uploadIdMarker;
    // Every position a page was asked from, the start ("", "") first: a
    // listing whose positions come round again would list the same pages
    // for ever.
    std::vector<std::pair<std::string, std::string>> asked{{}};
    uint32_t pages = 0;
    uint64_t listed = 0;
    // The uploads of the key begun within the window, on the pages read,
    // each once however often the pages list it.
    std::vector<Value> started;
};

// What the steps of one multipart upload share.
struct CLDStorageTransferManager::PartChain {
    UploadRequestPtr request;
    std::string cacheKey;
    uint64_t fileSize = 0;
    uint32_t partCount = 0;
    std::string path;
    Value uploadId;
    // The tag the service gives the object the parts make (known once they are listed).
    std::string expectedTag;
    // What the completion (or the confirmation that it happened) answered.
    std::shared_ptr<CLDStorageTransferManagerUploadOutput> output;
    // The completion sent (again, while its answer is lost).
    std::shared_ptr<CLDStorageCompletedMultipartUpload> completedUpload;
    // The service no longer has the upload open: nothing can resume it.
    bool uploadGone = false;
    // When the upload began (seconds since 1970 on the signing clock); 0
    // for one taken up from an earlier run.
    double startedAt = 0;
    // ListParts was refused (these credentials may not list parts): the
    // object at the key is asked instead.
    bool listingRefused = false;
    // The completion could not be settled in time: the upload is aborted.
    bool givenUp = false;
    // The last look at the object told neither it nor that there is none:
    // an upload ending now is unconfirmed, and keeps its resume entry.
    CLDTaskPtr lookFailed;
};

const std::string& CLDStorageTransferManager::defaultCacheName() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* name = new std::string("com.walkietalkie.cld.CLDStorageTransferManager.CacheName");
    return *name;
}

std::shared_ptr<CLDStorageTransferManager> CLDStorageTransferManager::defaultStorageTransferManager() {
    return registry().defaultService();
}

void CLDStorageTransferManager::registerStorageTransferManagerWithConfiguration(
    const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key) {
    registry().registerService(managerWithIdentifier(configuration, key), key);
}

std::shared_ptr<CLDStorageTransferManager>
CLDStorageTransferManager::StorageTransferManagerForKey(const std::string& key) {
    return registry().serviceForKey(key);
}

void CLDStorageTransferManager::removeStorageTransferManagerForKey(const std::string& key) {
    registry().removeServiceForKey(key);
}

std::shared_ptr<CLDStorageTransferManager> CLDStorageTransferManager::managerWithIdentifier(
    const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& identifier) {
    return std::make_shared<CLDStorageTransferManager>(configuration, defaultCacheName() + "." + identifier);
}

CLDStorageTransferManager::CLDStorageTransferManager(
    const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& cacheName) {
    auto copy = configuration->copyServiceConfiguration();
    copy->addUserAgentProductToken("transfer-manager");
    storage_ = std::make_shared<CLDStorage>(copy);
    settledRetryHandler_ = std::make_shared<SettledByManagerRetryHandler>(copy->maxRetryCount());
    cache_ = CLDObjectCache::create(cacheName, cacheRootPath());
    queue_ = platform::DispatchQueue::createSerial(cacheName);
    // Entries are removed by the transfers themselves when they end. A byte
    // limit would evict the least recently used entries first, which are the
    // paused transfers waiting to be resumed.
    cache_->diskCache()->setByteLimit(0);
    cache_->diskCache()->setAgeLimit(0);
}

std::weak_ptr<CLDStorageTransferManager> CLDStorageTransferManager::weakSelf() {
    return std::static_pointer_cast<CLDStorageTransferManager>(shared_from_this());
}

CLDTaskPtr CLDStorageTransferManager::upload(const UploadRequestPtr& request) {
    if (request->cacheIdentifier.isNil())
        request->cacheIdentifier = Value(platform::ProcessInfo::globallyUniqueString());
    return upload(request, request->cacheIdentifier.stringOr());
}

CLDTaskPtr CLDStorageTransferManager::upload(const UploadRequestPtr& request, const std::string& cacheKey) {
    if (request->bucket.stringOr().empty())
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorMissingRequiredParameters, "'bucket' name can not be empty"));
    if (request->key.stringOr().empty())
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorMissingRequiredParameters, "'key' name can not be empty"));
    if (request->body.isNil())
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorMissingRequiredParameters, "'body' can not be nil"));
    auto url = request->body.as<platform::URL>();
    if (!url || !url->isFileURL())
        return CLDTask::taskWithError(
            cld_transferManagerError(CLDStorageTransferManagerErrorInvalidParameters,
                                     "Invalid 'body' Type, must be an instance of NSURL Class"));
    // The service would refuse the part past its last one only after every
    // earlier part had been sent.
    if (cld_fileSizeOfURL(request->body).value_or(0) > CLDStorageTransferManagerMaximumFileSize)
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorInvalidParameters,
            "The file is larger than the most parts of one upload can hold.",
            Value::makeDictionary({{"path", url->path()}})));
    int32_t found = 0;
    if (!cld_advanceTransferState(request->state, CLDStorageTransferManagerRequestStateRunning, &found)) {
        return CLDTask::taskWithError(
            found == CLDStorageTransferManagerRequestStateCompleted
                ? cld_transferManagerError(CLDStorageTransferManagerErrorCompleted,
                                           "can not continue to upload a completed task")
                : cld_transferManagerError(CLDStorageTransferManagerErrorCancelled,
                                           "can not continue to upload a cancelled task."));
    }
    platform::ErrorPtr error;
    const auto size = cld_fileSizeOfURL(request->body, &error);
    if (!size)
        return CLDTask::taskWithError(error);

    auto weak = weakSelf();
    return CLDTask::taskWithResult({})
        ->continueWithSuccessBlock([weak, request, cacheKey](const CLDTaskPtr&) -> Value {
            if (auto self = weak.lock())
                self->cache_->setObject(Value(request), cacheKey);
            return {};
        })
        ->continueWithSuccessBlock([weak, request, cacheKey, fileSize = *size](const CLDTaskPtr&) -> Value {
            auto self = weak.lock();
            if (!self)
                return cld_managerGone();
            return Value(fileSize <= CLDStorageTransferManagerMinimumPartSize
                             ? self->putObject(request, fileSize, cacheKey)
                             : self->multipartUpload(request, fileSize, cacheKey));
        })
        ->continueWithBlock([request](const CLDTaskPtr& task) -> Value {
            Value settled = cld_settleTransfer(task, request->state);
            if (!task->error() && !task->exception() && !task->isCancelled()) {
                request->state.store(CLDStorageTransferManagerRequestStateCompleted);
                request->setInternalRequest(nullptr);
            }
            return settled;
        });
}

CLDTaskPtr CLDStorageTransferManager::putObject(const UploadRequestPtr& request, uint64_t fileSize,
                                                const std::string& cacheKey) {
    request->contentLength = Value(static_cast<int64_t>(fileSize));
    auto weak = weakSelf();
    const double startedAt = std::floor(cld_clockSkewFixedDate().timeIntervalSince1970());
    return sendObject(request, 0, platform::Clock::monotonicNanos(), startedAt)->continueWithBlock([weak, request, cacheKey](const CLDTaskPtr& task) -> Value {
        auto self = weak.lock();
        const auto& error = task->error();
        const bool unconfirmedEnd = error && error->domain() == CLDStorageTransferManagerErrorDomain &&
                                    error->code() == CLDStorageTransferManagerErrorUnconfirmed;
        if (self && request->state.load() != CLDStorageTransferManagerRequestStatePaused && !unconfirmedEnd)
            self->cache_->removeObjectForKey(cacheKey);
        return Value(task);
    });
}

CLDTaskPtr CLDStorageTransferManager::sendObject(const UploadRequestPtr& request, uint32_t attempt, int64_t since,
                                                double startedAt) {
    auto put = std::make_shared<CLDStoragePutObjectRequest>();
    cld_copyPropertiesFromObject(*put, *request);
    // The upload request's own networking request carries the PutObject, so
    // its progress block sees the whole file and its pause and cancel reach it.
    put->setInternalRequest(request->internalRequest());
    if (const auto& networking = request->internalRequest())
        networking->setRetryHandler(settledRetryHandler_);
    auto weak = weakSelf();
    return storage_->putObject(put)->continueWithBlock([weak, request, attempt, since, startedAt](const CLDTaskPtr& task) -> Value {
        if (const auto stored = outputOf<CLDStoragePutObjectOutput>(task))
            return Value(outputCopiedFrom<CLDStorageTransferManagerUploadOutput>(Value(stored)));
        if (!cld_answerMissing(task->error()))
            return Value(task);
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        // The answer was lost: the object may or may not be stored, and an
        // object already at the key says nothing of this one. A PutObject
        // can go again, its file read from the start, after a wait that
        // doubles; at the limit the object at the key decides.
        const auto wait = cld_lostAnswerWait(attempt, secondsSince(since));
        if (!wait)
            return Value(self->confirmStoredObject(request, task, attempt + 1, startedAt));
        CLDLog(CLDLogLevelInfo, "The upload's answer was lost; it is sent again in %.1f s: %s", *wait,
               task->error()->description().c_str());
        return Value(after(*wait, [weak, request, attempt, since, startedAt](const CLDTaskPtr&) -> Value {
            auto self = weak.lock();
            if (!self)
                return cld_managerGone();
            // Only a running upload goes again: one paused or cancelled
            // meanwhile (or while its answer was on the way) ends here.
            if (auto stopped = stoppedByCaller(request))
                return *stopped;
            return Value(self->sendObject(request, attempt + 1, since, startedAt));
        }));
    });
}

CLDTaskPtr CLDStorageTransferManager::confirmStoredObject(const UploadRequestPtr& request, const CLDTaskPtr& failed,
                                                          uint32_t sends, double startedAt) {
    const std::string path = request->body.as<platform::URL>()->path();
    const auto bytes = platform::FileManager::contents(path);
    const std::string tag = bytes ? "\"" + platform::Digest::hex(platform::Digest::md5(*bytes)) + "\"" : std::string();
    const uint64_t size = bytes ? bytes->size() : 0;
    const auto head = headRequestFor(*request);
    const std::string lost = "no answer came to " + std::to_string(sends) + " sends in " +
                             std::to_string(static_cast<int>(CLDStorageTransferManagerLostAnswerWaitLimit)) + " s";
    return storage_->headObject(head)->continueWithBlock([request, failed, tag, size, lost, startedAt](const CLDTaskPtr& task) -> Value {
        const auto stored = outputOf<CLDStorageHeadObjectOutput>(task);
        if (!lookAnswered(task)) {
            const std::string why = lost + ", and the look at the object " + lookOutcome(task);
            CLDLog(CLDLogLevelError, "The upload could not be confirmed: %s: %s", why.c_str(), lastError(failed).c_str());
            return cld_failWith(unconfirmed("The upload could not be confirmed: " + why, task));
        }
        const auto difference = stored ? differenceFromUpload(*stored, *request, size, tag)
                                       : std::optional<std::string>("the key holds no object");
        if (difference) {
            CLDLog(CLDLogLevelError, "The upload was not stored: %s and %s: %s", lost.c_str(), difference->c_str(),
                   lastError(failed).c_str());
            return cld_failWith(notStored("The upload was not stored: " + lost + " and " + *difference, failed));
        }
        CLDLog(CLDLogLevelInfo, "The upload's answers were lost; the service holds its object (%s): %s", tag.c_str(),
               lastError(failed).c_str());
        notePredating(*stored, startedAt);
        return Value(outputOfStored(*stored));
    });
}

CLDTaskPtr CLDStorageTransferManager::multipartUpload(const UploadRequestPtr& request, uint64_t fileSize,
                                                      const std::string& cacheKey) {
    auto chain = std::make_shared<PartChain>();
    chain->request = request;
    chain->cacheKey = cacheKey;
    chain->fileSize = fileSize;
    chain->partCount = static_cast<uint32_t>((fileSize + CLDStorageTransferManagerMinimumPartSize - 1) /
                                             CLDStorageTransferManagerMinimumPartSize);
    chain->path = request->body.as<platform::URL>()->path();

    // The file the parts were cut from: a resumed upload of a file of another
    // size, or rewritten since to the same size (the parts the service took
    // are read again), would complete an object made of two different files.
    const Value recordedSize = request->contentLength;
    if (request->currentUploadingPartNumber.load() > 0 &&
        ((recordedSize.isNumber() && static_cast<uint64_t>(recordedSize.integerValue()) != fileSize) ||
         cld_partChangedInFile(chain->path, fileSize, completedParts(request->completedPartsArray)))) {
        cache_->removeObjectForKey(cacheKey);
        if (!request->uploadId.isNil())
            abortMultipartUploadsForRequest(request);
        return CLDTask::taskWithError(fileChangedError(chain->path));
    }
    request->contentLength = Value(static_cast<int64_t>(fileSize));

    auto weak = weakSelf();
    return startUpload(chain)
        ->continueWithSuccessBlock(chainStep(weak, chain, &CLDStorageTransferManager::uploadParts))
        ->continueWithSuccessBlock(chainStep(weak, chain, &CLDStorageTransferManager::completeUpload))
        ->continueWithBlock([weak, chain](const CLDTaskPtr& task) -> Value {
            auto self = weak.lock();
            return self ? Value(self->finishMultipartUpload(chain, task)) : Value(task);
        });
}

CLDTask::ContinuationBlock CLDStorageTransferManager::chainStep(const std::weak_ptr<CLDStorageTransferManager>& weak,
                                                    const std::shared_ptr<PartChain>& chain, ChainStep step) {
    return [weak, chain, step](const CLDTaskPtr&) -> Value {
        auto self = weak.lock();
        return self ? Value(((*self).*step)(chain)) : cld_managerGone();
    };
}

CLDTaskPtr CLDStorageTransferManager::startUpload(const std::shared_ptr<PartChain>& chain) {
    auto& request = chain->request;
    if (request->currentUploadingPartNumber.load() > 0) {
        chain->uploadId = request->uploadId;
        return CLDTask::taskWithResult({});
    }
    auto create = std::make_shared<CLDStorageCreateMultipartUploadRequest>();
    cld_copyPropertiesFromObject(*create, *request);
    create->setInternalRequest(std::make_shared<CLDNetworkingRequest>());
    request->completedPartsArray = Value::makeArray();
    // The service's time of the upload it creates is the signed time, in whole seconds.
    const double sentAt = std::floor(cld_clockSkewFixedDate().timeIntervalSince1970());
    chain->startedAt = sentAt;
    auto weak = weakSelf();
    return storage_->createMultipartUpload(create)->continueWithBlock([weak, chain, sentAt](const CLDTaskPtr& task) -> Value {
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        const auto created = outputOf<CLDStorageCreateMultipartUploadOutput>(task);
        if (created && !created->uploadId.isNil()) {
            self->adoptUpload(chain, created->uploadId);
            return {};
        }
        // The answer was lost, the service failed at it, or it answered
        // success without naming the upload (or in a body that does not
        // read): an upload may have been created all the same, and is never
        // left open unknown.
        if (created || cld_answerMissing(task->error()) || cld_serviceFailed(task->error())) {
            auto search = std::make_shared<StartedUploadSearch>();
            search->sentAt = sentAt;
            return Value(self->findStartedUpload(chain, task, search, 0, platform::Clock::monotonicNanos()));
        }
        return Value(task);
    });
}

void CLDStorageTransferManager::adoptUpload(const std::shared_ptr<PartChain>& chain, const Value& uploadId) {
    auto& request = chain->request;
    request->uploadId = uploadId;
    chain->uploadId = uploadId;
    // From now on the upload exists: a resumed transfer takes it up from
    // part 1 instead of creating another one, even while part 1 is in flight.
    request->currentUploadingPartNumber.store(1);
    storeResumePoint(request, chain->cacheKey);
}

CLDTaskPtr CLDStorageTransferManager::findStartedUpload(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed,
                                                        const std::shared_ptr<StartedUploadSearch>& search, uint32_t attempt,
                                                        int64_t since) {
    auto list = std::make_shared<CLDStorageListMultipartUploadsRequest>();
    list->bucket = chain->request->bucket;
    list->prefix = chain->request->key;
    list->maxUploads = Value(int64_t{CLDStorageTransferManagerStartedUploadPageSize});
    list->keyMarker = search->keyMarker;
    list->uploadIdMarker = search->uploadIdMarker;
    auto weak = weakSelf();
    return storage_->listMultipartUploads(list)->continueWithBlock([weak, chain, failed, search, attempt, since](const CLDTaskPtr& task) -> Value {
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        const std::string key = chain->request->key.stringOr();
        const auto listed = outputOf<CLDStorageListMultipartUploadsOutput>(task);
        if (!listed) {
            // The same page is asked again after the next wait; the waits of
            // the whole search, every page, share one limit.
            const auto& error = task->error();
            const auto wait = cld_answerMissing(error) || cld_serviceFailed(error)
                                  ? cld_lostAnswerWait(attempt, secondsSince(since))
                                  : std::nullopt;
            if (!wait)
                return Value(self->abandonSearch(failed, *search,
                                                 "the key's uploads could not be listed (" + lastError(task) + ")"));
            return Value(after(*wait, [weak, chain, failed, search, attempt, since](const CLDTaskPtr&) -> Value {
                auto self = weak.lock();
                return self ? Value(self->findStartedUpload(chain, failed, search, attempt + 1, since)) : cld_managerGone();
            }));
        }
        // The uploads of this key begun from the window before the request
        // went out to the window after this listing: those this client started.
        const double listedAt = cld_clockSkewFixedDate().timeIntervalSince1970();
        ++search->pages;
        if (listed->uploads.isArray()) {
            search->listed += listed->uploads.asArray()->size();
            for (const Value& item : *listed->uploads.asArray()) {
                const auto upload = item.as<CLDStorageMultipartUpload>();
                const platform::Date* initiated = upload ? upload->initiated.asDate() : nullptr;
                if (!initiated || upload->key.stringOr() != key || upload->uploadId.isNil())
                    continue;
                const double at = initiated->timeIntervalSince1970();
                auto& started = search->started;
                if (at >= search->sentAt - CLDStorageTransferManagerStartedUploadWindow &&
                    at <= listedAt + CLDStorageTransferManagerStartedUploadWindow &&
                    std::find(started.begin(), started.end(), upload->uploadId) == started.end())
                    started.push_back(upload->uploadId);
            }
        }
        // The listing goes by key: a next position past the key (the key is
        // a prefix of every other key listed) leaves none of its uploads for
        // the pages after it.
        const bool pastKey = listed->nextKeyMarker.isString() && *listed->nextKeyMarker.asString() > key;
        if (listed->isTruncated.boolValue() && !pastKey) {
            // A later page may hold this client's upload. A page that names
            // no position, or one a page was already asked from (the same
            // page again, or a cycle), would be served for ever.
            const std::pair<std::string, std::string> next{listed->nextKeyMarker.stringOr(),
                                                           listed->nextUploadIdMarker.stringOr()};
            const bool advances = listed->nextKeyMarker.isString() && listed->nextUploadIdMarker.isString() &&
                                  std::find(search->asked.begin(), search->asked.end(), next) == search->asked.end();
            if (!advances)
                return Value(self->abandonSearch(failed, *search, "the pages of the key's uploads do not go on"));
            if (search->pages >= CLDStorageTransferManagerStartedUploadPageLimit)
                return Value(self->abandonSearch(
                    failed, *search,
                    "the key's uploads run past " + std::to_string(CLDStorageTransferManagerStartedUploadPageLimit) + " pages"));
            if (search->listed >= CLDStorageTransferManagerStartedUploadListLimit)
                return Value(self->abandonSearch(
                    failed, *search,
                    "the key's uploads run past " + std::to_string(CLDStorageTransferManagerStartedUploadListLimit) + " uploads"));
            search->keyMarker = listed->nextKeyMarker;
            search->uploadIdMarker = listed->nextUploadIdMarker;
            search->asked.push_back(next);
            return Value(self->findStartedUpload(chain, failed, search, attempt, since));
        }
        const auto& started = search->started;
        if (started.size() == 1) {
            CLDLog(CLDLogLevelInfo, "The answer to starting the upload was lost; the upload it started is taken up: %s",
                   lastError(failed).c_str());
            self->adoptUpload(chain, started.front());
            return {};
        }
        // None: nothing was started. Several: another client began an
        // upload of the key too, and is sending its parts to it; which one is
        // this client's cannot be told, and the other's is never aborted as
        // this one's.
        const std::string why =
            started.empty() ? "its answer was lost and the service holds no upload of the key it began"
                            : "its answer was lost and " + std::to_string(started.size()) +
                                  " uploads of the key began within the window; which one it started cannot be told, "
                                  "none was aborted, and an upload may be left open";
        CLDLog(CLDLogLevelError, "The upload could not be started: %s: %s", why.c_str(), lastError(failed).c_str());
        return cld_failWith(notStored("The upload could not be started: " + why, failed));
    });
}

CLDTaskPtr CLDStorageTransferManager::abandonSearch(const CLDTaskPtr& failed, const StartedUploadSearch& search,
                                                    const std::string& why) {
    // The pages not read may hold another upload of the key begun within
    // the window (they follow by time): even the one found may be another
    // client's, still sending its parts, and none is aborted as this one's.
    const size_t found = search.started.size();
    const std::string text = "the answer to starting the upload was lost (" + lastError(failed) + "), and " + why +
                             " after " + std::to_string(search.pages) + " pages: an upload may be left open" +
                             (found == 0 ? std::string()
                                         : " (" + std::to_string(found) +
                                               " found within the window, none aborted: with pages not read, which "
                                               "one it started cannot be told)");
    CLDLog(CLDLogLevelError, "The upload could not be started: %s", text.c_str());
    return CLDTask::taskWithError(notStored("The upload could not be started: " + text, failed));
}

CLDTaskPtr CLDStorageTransferManager::uploadParts(const std::shared_ptr<PartChain>& chain) {
    auto weak = weakSelf();
    CLDTaskPtr parts = CLDTask::taskWithResult({});
    for (uint32_t n = std::max<uint32_t>(1, chain->request->currentUploadingPartNumber.load()); n <= chain->partCount; ++n) {
        parts = parts->continueWithSuccessBlock([weak, chain, n](const CLDTaskPtr&) -> Value {
            auto self = weak.lock();
            return self ? Value(self->uploadOnePart(chain, n)) : cld_managerGone();
        });
    }
    return parts;
}

CLDTaskPtr CLDStorageTransferManager::completeUpload(const std::shared_ptr<PartChain>& chain) {
    const Value parts = chain->request->completedPartsArray;
    auto ordered = completedParts(parts);
    if (ordered.size() != chain->partCount) {
        const std::string text = "completedParts count is not equal to totalPartCount. expect " +
                                 std::to_string(chain->partCount) + " but got " + std::to_string(ordered.size());
        return CLDTask::taskWithError(cld_transferManagerError(CLDStorageTransferManagerErrorUnknown, text,
                                                               Value::makeDictionary({{"completedParts", parts}})));
    }
    // The service takes the parts in ascending order only.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return a->partNumber.integerValue() < b->partNumber.integerValue();
    });
    // The parts were cut one by one while the file stayed open to change:
    // all of them must still be its bytes, or the object would be of two files.
    if (const auto changed = cld_partChangedInFile(chain->path, chain->fileSize, ordered)) {
        CLDLog(CLDLogLevelError, "Part %lld of %s no longer matches the file; the upload is not completed.",
               static_cast<long long>(*changed), chain->path.c_str());
        return CLDTask::taskWithError(fileChangedError(chain->path));
    }
    chain->expectedTag = cld_multipartObjectTag(ordered);
    platform::Array listed(ordered.begin(), ordered.end());
    chain->completedUpload = std::make_shared<CLDStorageCompletedMultipartUpload>();
    chain->completedUpload->parts = Value::makeArray(std::move(listed));
    return sendCompletion(chain, 0, platform::Clock::monotonicNanos());
}

CLDTaskPtr CLDStorageTransferManager::sendCompletion(const std::shared_ptr<PartChain>& chain, uint32_t attempt,
                                                     int64_t since) {
    auto complete = std::make_shared<CLDStorageCompleteMultipartUploadRequest>();
    cld_copyPropertiesFromObject(*complete, *chain->request);
    complete->setInternalRequest(std::make_shared<CLDNetworkingRequest>());
    complete->uploadId = chain->uploadId;
    complete->multipartUpload = chain->completedUpload;
    auto weak = weakSelf();
    return storage_->completeMultipartUpload(complete)->continueWithBlock([weak, chain, attempt, since](const CLDTaskPtr& task) -> Value {
        if (const auto completed = outputOf<CLDStorageCompleteMultipartUploadOutput>(task)) {
            chain->output = outputCopiedFrom<CLDStorageTransferManagerUploadOutput>(Value(completed));
            return {};
        }
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        if (auto stopped = stoppedByCaller(chain->request))
            return *stopped;
        const auto& error = task->error();
        if (!error)
            return Value(task);
        // The answer may have been lost while the service completed the
        // upload, or before (a completion sent again then finds the upload
        // gone), or the service failed at it: the upload's own state decides,
        // not the error. A refusal that names the parts is the service's
        // answer to this completion: they will not make the object. Any other
        // refusal (credentials, clock, signature) leaves the parts sent and
        // the upload resumable.
        // A completion answered that the upload is not open tells that as
        // well as a listing would (which these credentials may not ask).
        if (cld_uploadIsGone(error))
            chain->uploadGone = true;
        if (cld_answerMissing(error) || cld_uploadIsGone(error) || cld_serviceFailed(error))
            return Value(self->settleCompletion(chain, task, attempt, since));
        if (cld_partsRefused(error))
            return Value(self->giveUp(chain, task, "the service refused the completion: " + error->description()));
        return Value(task);
    });
}

CLDTaskPtr CLDStorageTransferManager::settleCompletion(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed,
                                                       uint32_t attempt, int64_t since) {
    if (chain->listingRefused)
        return confirmCompletedObject(chain, failed, attempt, since);
    auto list = std::make_shared<CLDStorageListPartsRequest>();
    list->bucket = chain->request->bucket;
    list->key = chain->request->key;
    list->uploadId = chain->uploadId;
    list->maxParts = Value(int64_t{1});
    auto weak = weakSelf();
    return storage_->listParts(list)->continueWithBlock([weak, chain, failed, attempt, since](const CLDTaskPtr& task) -> Value {
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        if (auto stopped = stoppedByCaller(chain->request))
            return *stopped;
        if (outputOf<CLDStorageListPartsOutput>(task)) {
            // Still open: the completion has not taken effect (yet). It goes
            // again after a wait; the service takes a completion of the same
            // parts as often as it comes. An earlier look at the object that
            // told nothing no longer matters: the object is not made yet.
            chain->lookFailed = nullptr;
            return Value(self->completeAgain(chain, failed, attempt, since, "the upload was still open"));
        }
        const auto& error = task->error();
        if (cld_uploadIsGone(error)) {
            chain->uploadGone = true;
            return Value(self->confirmCompletedObject(chain, failed, attempt, since));
        }
        if (cld_serviceRefused(error)) {
            // A refusal is an answer: these credentials may not list parts.
            // The object at the key tells what it can from now on.
            CLDLog(CLDLogLevelInfo, "Listing the upload's parts is not allowed (%s); the object at the key is asked instead",
                   error->description().c_str());
            chain->listingRefused = true;
            return Value(self->confirmCompletedObject(chain, failed, attempt, since));
        }
        const std::string why = cld_answerMissing(error) ? "the check of the upload got no answer: " + error->description()
                                : error ? "the service failed to list the upload's parts: " + error->description()
                                        : std::string("the check of the upload ended without an answer");
        return Value(self->settleLater(chain, failed, attempt, since, why));
    });
}

CLDTaskPtr CLDStorageTransferManager::completeAgain(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed,
                                                    uint32_t attempt, int64_t since, const std::string& why) {
    const auto wait = cld_lostAnswerWait(attempt, secondsSince(since));
    if (!wait)
        return giveUp(chain, failed,
                      why + " after " + std::to_string(attempt + 1) + " completions in " +
                          std::to_string(static_cast<int>(CLDStorageTransferManagerLostAnswerWaitLimit)) + " s");
    auto weak = weakSelf();
    return after(*wait, [weak, chain, attempt, since](const CLDTaskPtr&) -> Value {
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        if (auto stopped = stoppedByCaller(chain->request))
            return *stopped;
        return Value(self->sendCompletion(chain, attempt + 1, since));
    });
}

CLDTaskPtr CLDStorageTransferManager::settleLater(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed,
                                                  uint32_t attempt, int64_t since, const std::string& why) {
    const auto wait = cld_lostAnswerWait(attempt, secondsSince(since));
    if (!wait)
        return giveUp(chain, failed,
                      "its completion could not be confirmed within " +
                          std::to_string(static_cast<int>(CLDStorageTransferManagerLostAnswerWaitLimit)) + " s (" + why + ")");
    auto weak = weakSelf();
    return after(*wait, [weak, chain, failed, attempt, since](const CLDTaskPtr&) -> Value {
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        if (auto stopped = stoppedByCaller(chain->request))
            return *stopped;
        return Value(self->settleCompletion(chain, failed, attempt + 1, since));
    });
}

CLDTaskPtr CLDStorageTransferManager::giveUp(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed,
                                             const std::string& why) {
    chain->givenUp = !chain->uploadGone;
    if (chain->lookFailed) {
        const std::string text =
            std::string(chain->givenUp ? "The upload could not be confirmed and was aborted: "
                                       : "The upload could not be confirmed: ") + why;
        CLDLog(CLDLogLevelError, "%s: %s", text.c_str(), lastError(failed).c_str());
        return CLDTask::taskWithError(unconfirmed(text, chain->lookFailed));
    }
    const std::string text =
        chain->givenUp ? "The upload was given up and aborted: " + why : "The upload was not stored: " + why;
    CLDLog(CLDLogLevelError, "%s: %s", text.c_str(), lastError(failed).c_str());
    return CLDTask::taskWithError(notStored(text, failed));
}

CLDTaskPtr CLDStorageTransferManager::confirmCompletedObject(const std::shared_ptr<PartChain>& chain,
                                                             const CLDTaskPtr& failed, uint32_t attempt, int64_t since) {
    const auto& request = chain->request;
    const auto head = headRequestFor(*request);
    auto weak = weakSelf();
    return storage_->headObject(head)->continueWithBlock([weak, chain, failed, attempt, since](const CLDTaskPtr& task) -> Value {
        auto self = weak.lock();
        if (!self)
            return cld_managerGone();
        if (auto stopped = stoppedByCaller(chain->request))
            return *stopped;
        const auto stored = outputOf<CLDStorageHeadObjectOutput>(task);
        chain->lookFailed = lookAnswered(task) ? nullptr : task;
        if (chain->lookFailed) {
            // Nothing is known of the object: a look without an answer is
            // asked again later; a refused one is an answer that will not
            // change, and the upload ends unconfirmed once nothing else can
            // tell (its completion still goes again while it may be open).
            const std::string why = "the look at the object " + lookOutcome(task);
            const auto& error = task->error();
            if (cld_answerMissing(error) || cld_serviceFailed(error))
                return Value(self->settleLater(chain, failed, attempt, since, why));
            if (chain->uploadGone)
                return Value(self->giveUp(chain, failed, "the upload is no longer open and " + why));
            return Value(self->completeAgain(chain, failed, attempt, since, "listing parts is not allowed, and " + why));
        }
        const auto difference = stored ? differenceFromUpload(*stored, *chain->request, chain->fileSize, chain->expectedTag)
                                       : std::optional<std::string>("the key holds no object");
        if (difference) {
            if (chain->uploadGone)
                return Value(self->giveUp(chain, failed, "the upload is no longer open and " + *difference));
            // Without the listing nothing tells whether the upload is still
            // open: its completion goes again, and a gone upload answers so.
            const std::string why = "the completion could not be confirmed: listing parts is not allowed, and " + *difference;
            CLDLog(CLDLogLevelInfo, "%s", why.c_str());
            return Value(self->completeAgain(chain, failed, attempt, since, why));
        }
        CLDLog(CLDLogLevelInfo, "The completion's answer was lost; the service holds the object of its parts (%s): %s",
               chain->expectedTag.c_str(), lastError(failed).c_str());
        notePredating(*stored, chain->startedAt);
        chain->output = outputOfStored(*stored);
        return {};
    });
}

CLDTaskPtr CLDStorageTransferManager::finishMultipartUpload(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& task) {
    auto& request = chain->request;
    const int32_t state = request->state.load();
    const bool failed = task->error() || task->exception() || task->isCancelled();
    const bool fileChanged = task->error() && task->error()->domain() == CLDStorageTransferManagerErrorDomain &&
                             task->error()->code() == CLDStorageTransferManagerErrorFileChanged;
    // A paused transfer keeps its entry; so does one that failed with its
    // service-side upload open, so that it can be taken up again later,
    // unless its file changed: its parts can no longer be completed.
    // An upload given up (its completion could not be settled) or gone from
    // the service cannot be taken up again either.
    // One that ended unconfirmed keeps it too: taken up again, it finds the
    // upload gone and looks at the object once more.
    const bool resumable = state == CLDStorageTransferManagerRequestStatePaused ||
                           (failed && !fileChanged && (chain->lookFailed || (!chain->givenUp && !chain->uploadGone)) &&
                            state == CLDStorageTransferManagerRequestStateRunning && !request->uploadId.isNil());
    if (!resumable)
        cache_->removeObjectForKey(chain->cacheKey);
    if ((state == CLDStorageTransferManagerRequestStateCanceling || fileChanged || chain->givenUp) &&
        !request->uploadId.isNil())
        abortMultipartUploadsForRequest(request);
    if (failed)
        return task;
    return CLDTask::taskWithResult(Value(chain->output ? chain->output : std::make_shared<CLDStorageTransferManagerUploadOutput>()));
}

CLDTaskPtr CLDStorageTransferManager::uploadOnePart(const std::shared_ptr<PartChain>& chain,
                                                    uint32_t partNumber) {
    auto& request = chain->request;
    const auto stopped = [&request] { return stoppedByCaller(request); };
    if (auto failure = stopped())
        return failure->as<CLDTask>();

    const uint64_t offset = static_cast<uint64_t>(partNumber - 1) * CLDStorageTransferManagerMinimumPartSize;
    const uint64_t length =
        partNumber == chain->partCount ? chain->fileSize - offset : CLDStorageTransferManagerMinimumPartSize;
    // The part goes from a file of its own, which the pipeline reads afresh at every send.
    const std::string partPath = platform::Directories::temporary() + "/" + platform::UUID().string();
    platform::ErrorPtr error;
    if (!cutPart(chain->path, offset, length, chain->fileSize, partPath, &error))
        return CLDTask::taskWithError(error);
    const auto removePart = [partPath] {
        platform::ErrorPtr failure;
        if (!platform::FileManager::removeItem(partPath, &failure))
            CLDLog(CLDLogLevelError, "Failed to delete a temporary file for part upload: [%s]",
                   failure->description().c_str());
    };

    auto part = std::make_shared<CLDStorageUploadPartRequest>();
    part->bucket = request->bucket;
    part->key = request->key;
    part->partNumber = Value(static_cast<int64_t>(partNumber));
    part->body = Value(std::make_shared<platform::URL>(platform::URL::fileURL(partPath)));
    part->contentLength = Value(static_cast<int64_t>(length));
    part->uploadId = chain->uploadId;
    part->SSECustomerAlgorithm = request->SSECustomerAlgorithm;
    part->SSECustomerKey = request->SSECustomerKey;
    part->SSECustomerKeyMD5 = request->SSECustomerKeyMD5;
    request->currentUploadingPart.store(part);
    // A pause or cancel that came while the part was being cut reached the
    // previous part; it stops this one here.
    if (auto failure = stopped()) {
        removePart();
        return failure->as<CLDTask>();
    }

    auto owner = request->internalRequest();
    if (owner && owner->uploadProgress()) {
        // The whole file's progress: the parts finished before this one (also
        // those of an earlier run of a resumed upload) plus this part's own total.
        const int64_t before = request->totalSuccessfullySentPartsDataLength.load();
        const auto fileSize = static_cast<int64_t>(chain->fileSize);
        part->setUploadProgress([owner, before, fileSize](int64_t bytesNow, int64_t partTotal, int64_t) {
            if (const auto& progress = owner->uploadProgress())
                progress(bytesNow, std::min(before + partTotal, fileSize), fileSize);
        });
    }
    auto weak = weakSelf();
    return storage_->uploadPart(part)
        ->continueWithSuccessBlock([weak, chain, partNumber, length](const CLDTaskPtr& task) -> Value {
            auto& request = chain->request;
            auto completed = std::make_shared<CLDStorageCompletedPart>();
            completed->partNumber = Value(static_cast<int64_t>(partNumber));
            if (auto output = task->result().as<CLDStorageUploadPartOutput>())
                completed->ETag = output->ETag;
            platform::Array parts = request->completedPartsArray.isArray()
                                        ? *request->completedPartsArray.asArray()
                                        : platform::Array();
            const bool known = std::any_of(parts.begin(), parts.end(), [&](const Value& part) {
                auto known = part.as<CLDStorageCompletedPart>();
                return known && known->isEqual(*completed);
            });
            if (!known)
                parts.push_back(Value(completed));
            request->completedPartsArray = Value::makeArray(std::move(parts));
            request->totalSuccessfullySentPartsDataLength.fetch_add(static_cast<int64_t>(length));
            request->currentUploadingPartNumber.store(partNumber + 1);
            if (auto self = weak.lock())
                self->storeResumePoint(request, chain->cacheKey);
            return {};
        })
        ->continueWithBlock([removePart](const CLDTaskPtr& task) -> Value {
            removePart();
            return Value(task);
        });
}

void CLDStorageTransferManager::storeResumePoint(const UploadRequestPtr& request,
                                                 const std::string& cacheKey) {
    // The memory level keeps the live request (what pauseAll and cancelAll
    // reach). The disk level gets a copy made now, archived and flushed on the
    // disk queue while the next part goes out; that queue runs in order, so a
    // later removal of the key still comes after it. Should the process end
    // before the write, the resumed upload sends one part again.
    cache_->memoryCache()->setObject(Value(request), cacheKey);
    if (auto snapshot = request->copy())
        cache_->diskCache()->setObject(Value(snapshot), cacheKey, [](auto&&...) {});
}

void CLDStorageTransferManager::abortMultipartUploadsForRequest(const UploadRequestPtr& request) {
    abortUpload(request->bucket, request->key, request->uploadId);
}

CLDTaskPtr CLDStorageTransferManager::abandonUpload(const UploadRequestPtr& request) {
    auto weak = weakSelf();
    return CLDTask::taskWithResult({})->continueWithExecutor(
        CLDExecutor::executorWithDispatchQueue(queue_), [weak, request](const CLDTaskPtr&) -> Value {
            auto self = weak.lock();
            const std::string entry = request->cacheIdentifier.stringOr();
            if (!self || entry.empty() || self->cache_->objectForKey(entry).isNil())
                return {};
            self->cache_->removeObjectForKey(entry);
            if (!request->uploadId.isNil())
                self->abortMultipartUploadsForRequest(request);
            return {};
        });
}

void CLDStorageTransferManager::abortUpload(const Value& bucket, const Value& key, const Value& uploadId) {
    auto abort = std::make_shared<CLDStorageAbortMultipartUploadRequest>();
    abort->bucket = bucket;
    abort->key = key;
    abort->uploadId = uploadId;
    storage_->abortMultipartUpload(abort)->continueWithBlock([](const CLDTaskPtr& task) -> Value {
        if (task->error())
            CLDLog(CLDLogLevelDebug, "Received response for abortMultipartUpload with Error:%s",
                   task->error()->description().c_str());
        else
            CLDLog(CLDLogLevelDebug, "Received response for abortMultipartUpload.");
        return {};
    });
}
