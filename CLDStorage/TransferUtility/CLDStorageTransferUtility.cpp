/*
 * Runs object uploads and downloads through a background URL session, using pre-signed addresses.
 * A call builds a transfer task and its expression, has the address signed, makes a session task,
 * records the transfer in taskDictionary_ under the session task's identifier and resumes it. From
 * then on the session's delegate drives it: progress events go to the expression's blocks, a
 * finished download is moved or read into its task, and the completion event calls the handler,
 * clears the task and drops the record. taskDictionary_, answers_ and the background completion
 * handler are guarded by mutex_, and caller blocks run with it released. Session tasks without a
 * record, such as those left from an earlier run, get a fresh one on first sight, to which
 * enumerateToAssignBlocks can attach blocks.
 */
#include "CLDStorage/TransferUtility/CLDStorageTransferUtility.h"

#include "CLDCore/Networking/CLDHTTPMethod.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "CLDCore/Service/CLDServiceRegistry.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UUID.h"
#include "platform/http/URLError.h"
#include "platform/runloop/DispatchQueue.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

using platform::ErrorPtr;
using platform::FileManager;
using platform::URLSessionTask;
using platform::URLSessionTaskKind;
using platform::Value;

namespace {

constexpr const char* kProductToken = "transfer-utility";
// uploadData appends this to a unique string and isOwnTemporaryFileName looks for it at cleanup;
// if the two differed, abandoned files would stay for good.
constexpr const char* kTemporaryFileExtension = ".tmp";
// What is kept of a refusal's answer, for its error.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

// Allocated once and never deleted, so that it can still be used while static objects are being
// destroyed at exit.
CLDServiceRegistry<CLDStorageTransferUtility>& registry() {
    static auto* instance = new CLDServiceRegistry<CLDStorageTransferUtility>(
        [](const std::shared_ptr<CLDServiceConfiguration>& configuration) {
            // No identifier is given, so a utility made by this factory runs under
            // defaultIdentifier().
            return CLDStorageTransferUtility::utilityWithConfiguration(configuration, std::nullopt);
        });
    return *instance;
}

ErrorPtr utilityError(CLDStorageTransferUtilityErrorType code, const std::string& description) {
    return platform::Error::withDescription(CLDStorageTransferUtilityErrorDomain, code, description);
}

// The text of one element of an error document ("" when absent).
std::string elementText(const std::string& document, const std::string& name) {
    // A plain text search, not an XML parser: the opening tag must match exactly, without
    // attributes, and entities stay undecoded. For a document that starts with a Code element
    // holding NoSuchKey, the opening tag has 6 characters and the closing one is found at 15, so
    // 15 - 0 - 6 = 9 characters are returned.
    const std::string open = "<" + name + ">";
    const size_t start = document.find(open);
    if (start == std::string::npos)
        return {};
    const size_t end = document.find("</" + name + ">", start);
    return end == std::string::npos ? std::string()
                                    : document.substr(start + open.size(), end - start - open.size());
}

// A transfer the service did not accept: the storage error of its error
// document's code, with the status, the code and the message.
ErrorPtr refusalError(int status, const platform::Data& answer) {
    // Cut to the bound before it is searched; an element whose closing tag lies beyond the cut
    // reads as absent.
    const std::string document(
        answer.begin(), answer.begin() + static_cast<ptrdiff_t>(std::min(answer.size(), kMaxAnswerBytes)));
    const std::string code = elementText(document, "Code");
    const std::string message = elementText(document, "Message");
    std::string description =
        "The storage service refused the transfer with status " + std::to_string(status);
    // With status 404 and the code NoSuchKey the text ends in "status 404 (NoSuchKey)."; an answer
    // without a readable code ends in "status 404." instead.
    description += code.empty() ? std::string(".") : " (" + code + ").";
    return platform::Error::make(CLDStorageErrorDomain, cld_storageErrorCodeForName(code),
                                 Value::makeDictionary({{platform::kLocalizedDescriptionKey, description},
                                                        {"HTTPStatusCode", Value(int64_t{status})},
                                                        {"Code", code},
                                                        {"Message", message}}));
}

// A transfer's task for the object, with its expression (an empty one when
// none is given), which carries the completion handler.
template <class Task, class Expression, class CompletionHandler>
std::shared_ptr<Task> transferTask(const std::string& bucket, const std::string& key,
                                   std::shared_ptr<Expression>& expression, CompletionHandler completionHandler) {
    // The expression comes in by reference, so the one made here is also seen by the caller, which
    // goes on to dereference it without a check of its own.
    if (!expression)
        expression = std::make_shared<Expression>();
    auto task = std::make_shared<Task>();
    task->setBucket(bucket);
    task->setKey(key);
    // The handler is stored in the caller's own expression, not in a copy: using one expression
    // for a second transfer replaces the handler of the first, even when the new one is empty.
    expression->setCompletionHandler(std::move(completionHandler));
    task->setExpression(expression);
    return task;
}

// The pre-signed address a transfer of the object asks for, valid for the
// utility's URL lifetime.
CLDStorageGetPreSignedURLRequest preSignedRequest(const std::string& bucket, const std::string& key,
                                                  CLDHTTPMethod method) {
    CLDStorageGetPreSignedURLRequest request;
    request.bucket = bucket;
    request.key = key;
    request.HTTPMethod = method;
    request.expires = platform::Date::now().addingTimeInterval(CLDStorageTransferUtilityURLLifetime);
    return request;
}

// Gives a transfer found in the session the blocks its assigner hands out; a
// block the assigner leaves empty keeps the one the expression has.
template <class Task, class Expression, class Progress, class Completion>
void assignBlocks(const std::shared_ptr<Task>& task,
                  const std::function<void(const std::shared_ptr<Task>&, Progress&, Completion&)>& assigner,
                  Progress Expression::*progressBlock) {
    // The task is null when the session task was of the wrong kind, and a caller may pass an
    // assigner for one direction alone.
    if (!task || !assigner)
        return;
    Progress progress;
    Completion completion;
    assigner(task, progress, completion);
    const auto expression = task->expression();
    // The member pointer selects uploadProgress or downloadProgress, which lets one template serve
    // both kinds of expression.
    if (progress)
        (*expression).*progressBlock = std::move(progress);
    if (completion)
        expression->setCompletionHandler(std::move(completion));
}

// No response at all counts as a failure, and so does a status outside 200 to 299, such as 304.
// Callers build the refusal error from the same response and use status 0 when there is none.
bool succeeded(const std::shared_ptr<URLSessionTask>& task) {
    const auto response = task->response();
    return response && response->statusCode() >= 200 && response->statusCode() <= 299;
}

// "<globally unique string>.tmp": the names this utility gives its files,
// a UUID's text and the extension; any other name is someone else's.
bool isOwnTemporaryFileName(const std::string& name) {
    const std::string extension = kTemporaryFileExtension;
    // A name of ours has 36 characters of UUID text and 4 of extension, 40 in all. The length is
    // checked first, so the first 36 characters can be taken without running into the extension.
    if (name.size() != 36 + extension.size() || !name.ends_with(extension))
        return false;
    return platform::UUID::fromString(std::string_view(name).substr(0, 36)).has_value();
}

// The directory, made with mode 0700 if missing; true when it is a real
// directory (not a link) of this user with that mode.
bool makePrivateDirectory(const std::string& path) {
    ErrorPtr error;
    if (!FileManager::createDirectory(path, true, &error, 0700)) {
        CLDLog(CLDLogLevelError, "Failed to create a temporary directory: %s", error->description().c_str());
        return false;
    }
    struct stat info {};
    // The order matters: lstat does not follow a link, so a link fails the directory test, and
    // chmod is reached only for a real directory this user owns. One that exists with mode 0755 is
    // tightened to 0700 and accepted; it is refused only if that change fails.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ((info.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)) {
        CLDLog(CLDLogLevelError, "The temporary directory %s is not a private directory of this user.",
               path.c_str());
        return false;
    }
    return true;
}

// Puts a finished download at `to`, never over an existing file. On another
// file system the bytes are copied beside the destination first and renamed
// into place, so the destination only ever holds the whole file.
bool moveIntoPlace(const std::string& from, const std::string& to, ErrorPtr* error) {
    struct stat source {};
    struct stat parent {};
    const size_t slash = to.find_last_of('/');
    // The directory whose file system is compared: "a.bin" gives ".", "/a.bin" gives "/" and
    // "/d/a.bin" gives "/d".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    // Copying is for the one case that needs it: two different file systems and a free
    // destination. When a stat fails or the destination exists, the plain move is left to report
    // the error, before any bytes have been copied.
    if (::stat(from.c_str(), &source) != 0 || ::stat(directory.c_str(), &parent) != 0 ||
        source.st_dev == parent.st_dev || FileManager::fileExists(to)) {
        return FileManager::moveItem(from, to, error);
    }
    // The partial file lies in the destination's own directory, so the last move stays within one
    // file system. Its unique name keeps two downloads into the same directory apart.
    const std::string part = directory + "/." + platform::ProcessInfo::globallyUniqueString() + ".part";
    if (FileManager::copyItem(from, part, error) && FileManager::moveItem(part, to, error))
        return true;
    // Reached when either step failed. The part is removed without passing the error pointer on,
    // so the caller still gets the error of the step that failed.
    FileManager::removeItem(part);
    return false;
}

// Builds on a background configuration for the identifier; of the session configuration the
// service was given, just the three settings copied below carry over. Another setting that should
// reach transfers has to be added here.
platform::URLSessionConfiguration sessionConfigurationFor(const CLDServiceConfiguration& configuration,
                                                          const std::string& identifier) {
    auto background = platform::URLSessionConfiguration::backgroundConfiguration(identifier);
    if (const auto& given = configuration.sessionConfiguration()) {
        background.setConnectTo(given->connectTo());
        background.setAdditionalTrustedCAFile(given->additionalTrustedCAFile());
        background.setMaximumResponseBodyBytes(given->maximumResponseBodyBytes());
    }
    // The same lifetime preSignedRequest gives the address, so a transfer is not kept going long
    // after its address has expired. Change the two together.
    background.setTimeoutIntervalForResource(CLDStorageTransferUtilityURLLifetime);
    // Objects travel as stored: an object kept with a Content-Encoding is
    // neither asked for compressed nor decoded on the way.
    background.setDecodesContentEncoding(false);
    return background;
}

} // namespace

// The session's delegate: holds the utility weakly, so that the session
// (which keeps its delegate) does not keep the utility alive.
class CLDStorageTransferUtility::SessionDelegate : public platform::URLSessionDelegate {
public:
    // Each forwarded event locks the weak pointer anew. The lock keeps the utility alive for the
    // length of that event, and an event that arrives after the utility has gone is dropped.
    explicit SessionDelegate(std::weak_ptr<CLDStorageTransferUtility> utility)
        : utility_(std::move(utility)) {}

    // Servers are checked by the default evaluation, in the handshake.
    bool answersServerTrust() const override { return false; }
    void didSendBodyData(const SessionPtr&, const TaskPtr& task, int64_t sent, int64_t total,
                         int64_t expected) override {
        if (const auto utility = utility_.lock())
            utility->sessionDidSendBodyData(task, sent, total, expected);
    }
    void didReceiveData(const SessionPtr&, const TaskPtr& task, const platform::Data& data) override {
        if (const auto utility = utility_.lock())
            utility->sessionDidReceiveData(task, data);
    }
    void didWriteData(const SessionPtr&, const TaskPtr& task, int64_t written, int64_t total,
                      int64_t expected) override {
        if (const auto utility = utility_.lock())
            utility->sessionDidWriteData(task, written, total, expected);
    }
    void didFinishDownloading(const SessionPtr&, const TaskPtr& task, const std::string& location) override {
        if (const auto utility = utility_.lock())
            utility->sessionDidFinishDownloading(task, location);
    }
    void didCompleteWithError(const SessionPtr&, const TaskPtr& task, const ErrorPtr& error) override {
        if (const auto utility = utility_.lock())
            utility->sessionDidComplete(task, error);
    }
    bool didFinishEventsForBackgroundSession(const SessionPtr&) override {
        if (const auto utility = utility_.lock())
            utility->sessionDidFinishEvents();
        return true;
    }

private:
    std::weak_ptr<CLDStorageTransferUtility> utility_;
};

const std::string& CLDStorageTransferUtility::defaultIdentifier() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* identifier = new std::string("com.walkietalkie.cld.CLDStorageTransferUtility.Identifier");
    return *identifier;
}

std::shared_ptr<CLDStorageTransferUtility> CLDStorageTransferUtility::defaultStorageTransferUtility() {
    return registry().defaultService();
}

void CLDStorageTransferUtility::registerStorageTransferUtilityWithConfiguration(
    const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key) {
    // The key becomes part of the session identifier: "photos" gives the default identifier
    // followed by ".photos". Utilities under different keys therefore have sessions and temporary
    // directories of their own.
    registry().registerService(utilityWithConfiguration(configuration, defaultIdentifier() + "." + key), key);
}

std::shared_ptr<CLDStorageTransferUtility>
CLDStorageTransferUtility::StorageTransferUtilityForKey(const std::string& key) {
    return registry().serviceForKey(key);
}

void CLDStorageTransferUtility::removeStorageTransferUtilityForKey(const std::string& key) {
    registry().removeServiceForKey(key);
}

void CLDStorageTransferUtility::interceptApplicationHandleEventsForBackgroundURLSession(
    const std::string& identifier, std::function<void()> completionHandler) {
    // Keyed utilities and the default one are kept apart in the registry, so both are searched.
    // The handler is copied to a match rather than moved, since the loop goes on; if no utility
    // has the identifier, it is neither kept nor called.
    auto utilities = registry().registeredServices();
    utilities.push_back(registry().existingDefaultService());
    for (const auto& utility : utilities) {
        if (utility && utility->sessionIdentifier() == identifier)
            utility->setBackgroundURLSessionCompletionHandler(completionHandler);
    }
}

std::shared_ptr<CLDStorageTransferUtility> CLDStorageTransferUtility::utilityWithConfiguration(
    const std::shared_ptr<CLDServiceConfiguration>& configuration,
    const std::optional<std::string>& identifier) {
    // Construction and start are two steps because start() calls weakSelf(), which needs a
    // shared_ptr to own the object already; within the constructor shared_from_this would throw. A
    // utility must not be used before start() has created its session.
    std::shared_ptr<CLDStorageTransferUtility> utility(
        new CLDStorageTransferUtility(configuration, identifier.value_or(defaultIdentifier())));
    utility->start();
    return utility;
}

CLDStorageTransferUtility::CLDStorageTransferUtility(
    const std::shared_ptr<CLDServiceConfiguration>& configuration, std::string identifier)
    : configuration_(configuration->copyServiceConfiguration()), sessionIdentifier_(std::move(identifier)) {
    // The token goes into the utility's own copy of the configuration, so the caller's
    // configuration keeps its user agent unchanged.
    configuration_->addUserAgentProductToken(kProductToken);
    preSignedURLBuilder_ = std::make_shared<CLDStoragePreSignedURLBuilder>(configuration_);
    // The name depends on the identifier alone, so a later run with the same identifier comes back
    // to the same directory, where its cleanup finds the files an earlier run left.
    temporaryDirectoryPath_ = platform::Directories::temporary() + "/" + cld_md5String(sessionIdentifier_);
}

void CLDStorageTransferUtility::start() {
    session_ = platform::URLSession::create(sessionConfigurationFor(*configuration_, sessionIdentifier_),
                                            std::make_shared<SessionDelegate>(weakSelf()));
    // A failure here does not stop the utility: the flag is read by uploadData, the one transfer
    // that writes into this directory, while uploads from a caller's file and downloads go on
    // working.
    temporaryDirectoryIsPrivate_ = makePrivateDirectory(temporaryDirectoryPath_);
    // Runs in the background so that creating a utility does not wait for the disk. The weak
    // pointer lets the utility be released before the cleanup begins, in which case it is skipped.
    platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([weak = weakSelf()] {
        if (const auto utility = weak.lock())
            utility->cleanUpTemporaryDirectory();
    });
}

CLDStorageTransferUtility::~CLDStorageTransferUtility() {
    // Running transfers finish; nobody hears of them any more.
    if (session_)
        session_->finishTasksAndInvalidate();
}

// Valid only while a shared_ptr owns the utility, so not from its constructor or destructor. The
// cast is needed because shared_from_this returns a pointer to a base type.
std::weak_ptr<CLDStorageTransferUtility> CLDStorageTransferUtility::weakSelf() {
    return std::static_pointer_cast<CLDStorageTransferUtility>(shared_from_this());
}

std::function<void()> CLDStorageTransferUtility::backgroundURLSessionCompletionHandler() const {
    // Returns a copy taken under the lock, so the caller can run the handler after the lock is
    // released.
    platform::MutexLock lock(mutex_);
    return backgroundURLSessionCompletionHandler_;
}

void CLDStorageTransferUtility::setBackgroundURLSessionCompletionHandler(std::function<void()> handler) {
    platform::MutexLock lock(mutex_);
    backgroundURLSessionCompletionHandler_ = std::move(handler);
}

// ---------------------------------------------------------------- transfers

CLDTaskPtr CLDStorageTransferUtility::uploadData(
    const platform::Data& data, const std::string& bucket, const std::string& key,
    const std::optional<std::string>& contentType,
    std::shared_ptr<CLDStorageTransferUtilityUploadExpression> expression,
    CLDStorageTransferUtilityUploadCompletionHandlerBlock completionHandler) {
    // The session's upload tasks are made from a file, so data in memory is first written to one
    // with a unique name. That lets concurrent uploads, even of the same object, share the
    // directory.
    const std::string path = temporaryDirectoryPath_ + "/" + platform::ProcessInfo::globallyUniqueString() +
                             kTemporaryFileExtension;
    ErrorPtr error;
    if (!temporaryDirectoryIsPrivate_) {
        error = utilityError(CLDStorageTransferUtilityErrorTemporaryDirectory,
                             "The temporary directory " + temporaryDirectoryPath_ +
                                 " is not a private directory of this user.");
    } else {
        // The outcome is read from the error below, not from the return value. Mode 0600 keeps the
        // content readable by this user alone.
        FileManager::writeAtomically(path, data, &error, 0600);
    }
    if (error) {
        // No session task will exist for this transfer, so no completion event can call the
        // handler; it is called here, on the caller's thread and before this method returns. It
        // gets a task with just the bucket and the key, and the returned task fails with the same
        // error.
        if (completionHandler) {
            auto task = std::make_shared<CLDStorageTransferUtilityUploadTask>();
            task->setBucket(bucket);
            task->setKey(key);
            completionHandler(task, error);
        }
        return CLDTask::taskWithError(error);
    }
    // The file has to outlive this call, since the session reads it while uploading. Files left
    // behind are removed by cleanUpTemporaryDirectory once they are old enough.
    return uploadFile(path, bucket, key, contentType, std::move(expression), std::move(completionHandler));
}

CLDTaskPtr CLDStorageTransferUtility::uploadFile(
    const std::string& path, const std::string& bucket, const std::string& key,
    const std::optional<std::string>& contentType,
    std::shared_ptr<CLDStorageTransferUtilityUploadExpression> expression,
    CLDStorageTransferUtilityUploadCompletionHandlerBlock completionHandler) {
    // After this call the expression is never null, which the lines below rely on.
    auto task = transferTask<CLDStorageTransferUtilityUploadTask>(bucket, key, expression,
                                                                  std::move(completionHandler));
    auto request = preSignedRequest(bucket, key, CLDHTTPMethodPUT);
    request.minimumCredentialsExpirationInterval = CLDStorageTransferUtilityURLLifetime;
    request.contentType = contentType;
    request.contentMD5 = expression->contentMD5;
    expression->assignRequestParameters(request);

    const std::string userAgent = configuration_->userAgent();
    const auto contentMD5 = expression->contentMD5;
    // The block runs later, once the address has been signed, so it holds the session and copies
    // of the values it needs instead of references to this call's arguments.
    return startTransfer(
        task, std::move(request),
        [session = session_, path, userAgent, contentType, contentMD5](platform::URLRequest request) {
            request.setHTTPMethod("PUT");
            request.setValue(userAgent, "User-Agent");
            // Type and MD5 are the same values that went into the pre-signed request above. Keep
            // the two in step: a header that differs from what was signed can make the service
            // refuse the upload. An empty value sends no header.
            if (contentType && !contentType->empty())
                request.setValue(*contentType, "Content-Type");
            if (contentMD5 && !contentMD5->empty())
                request.setValue(*contentMD5, "Content-MD5");
            return session->uploadTaskFromFile(std::move(request), path);
        });
}

CLDTaskPtr CLDStorageTransferUtility::downloadDataFromBucket(
    const std::string& bucket, const std::string& key,
    std::shared_ptr<CLDStorageTransferUtilityDownloadExpression> expression,
    CLDStorageTransferUtilityDownloadCompletionHandlerBlock completionHandler) {
    // Without a path the task has no location, which makes sessionDidFinishDownloading read the
    // object into the task's data.
    return downloadToURL(std::nullopt, bucket, key, std::move(expression), std::move(completionHandler));
}

CLDTaskPtr CLDStorageTransferUtility::downloadToURL(
    const std::optional<std::string>& path, const std::string& bucket, const std::string& key,
    std::shared_ptr<CLDStorageTransferUtilityDownloadExpression> expression,
    CLDStorageTransferUtilityDownloadCompletionHandlerBlock completionHandler) {
    auto task = transferTask<CLDStorageTransferUtilityDownloadTask>(bucket, key, expression,
                                                                    std::move(completionHandler));
    // Set before the transfer starts, because its presence decides whether the finished download
    // is moved to a file or read into memory.
    task->setLocation(path);
    auto request = preSignedRequest(bucket, key, CLDHTTPMethodGET);
    expression->assignRequestParameters(request);

    // Downloads carry the plain user agent, without this utility's product token.
    const std::string userAgent = CLDServiceConfiguration::baseUserAgent();
    return startTransfer(task, std::move(request),
                         [session = session_, userAgent](platform::URLRequest request) {
                             request.setHTTPMethod("GET");
                             request.setValue(userAgent, "User-Agent");
                             return session->downloadTask(std::move(request));
                         });
}

// Common end of uploads and downloads: signs the address, then lets makeSessionTask turn it into a
// session task. The returned task succeeds with the transfer's own task as soon as that has
// started; how the transfer ends is told by the completion handler. If signing fails, the block is
// skipped and the error arrives through the returned task, not through the handler.
CLDTaskPtr CLDStorageTransferUtility::startTransfer(
    const std::shared_ptr<CLDStorageTransferUtilityTask>& task, CLDStorageGetPreSignedURLRequest request,
    const std::function<std::shared_ptr<URLSessionTask>(platform::URLRequest)>& makeSessionTask) {
    return preSignedURLBuilder_->getPreSignedURL(request)->continueWithSuccessBlock(
        [weak = weakSelf(), task, makeSessionTask](const CLDTaskPtr& urlTask) -> Value {
            // The utility may have been released while the address was being signed. That case and
            // a session that makes no task end in the same error.
            const auto self = weak.lock();
            auto sessionTask = self ? makeSessionTask(platform::URLRequest(
                                          urlTask->result().stringOr(),
                                          platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData))
                                    : nullptr;
            if (!sessionTask) {
                return Value(CLDTask::taskWithError(
                    utilityError(CLDStorageTransferUtilityErrorSessionInvalidated,
                                 "The transfer utility's session makes no more tasks.")));
            }
            // Recorded before it starts, so that every event of the session task finds it.
            task->setSessionTask(sessionTask);
            {
                platform::MutexLock lock(self->mutex_);
                self->taskDictionary_[sessionTask->taskIdentifier()] = task;
            }
            // Resumed after the lock is released: the events this sets off take the same mutex.
            sessionTask->resume();
            return Value(task);
        });
}

// ---------------------------------------------------------------- the session's tasks

template <class Task>
std::shared_ptr<Task> CLDStorageTransferUtility::utilityTaskFor(const std::shared_ptr<URLSessionTask>& sessionTask,
                                                                URLSessionTaskKind kind, const char* refusal) {
    // The kind check is what makes the static cast at the end valid: entries are created as upload
    // tasks for upload session tasks and as download tasks for download ones, so an entry found
    // under a matching kind has the type Task. A mismatch is logged and gives null.
    if (!sessionTask || sessionTask->kind() != kind) {
        CLDLog(CLDLogLevelError, "%s", refusal);
        return nullptr;
    }
    platform::MutexLock lock(mutex_);
    // The lookup inserts an empty entry when there is none, and it is filled before the lock is
    // released, so no other thread sees it empty. This is how a session task this object did not
    // start, one carried over from an earlier run for instance, gets its record.
    auto& entry = taskDictionary_[sessionTask->taskIdentifier()];
    if (!entry) {
        entry = std::make_shared<Task>();
        entry->setSessionTask(sessionTask);
    }
    return std::static_pointer_cast<Task>(entry);
}

std::shared_ptr<CLDStorageTransferUtilityUploadTask>
CLDStorageTransferUtility::getUploadTask(const std::shared_ptr<URLSessionTask>& sessionTask) {
    return utilityTaskFor<CLDStorageTransferUtilityUploadTask>(
        sessionTask, URLSessionTaskKind::Upload, "uploadTask is not an upload task of the URL session.");
}

std::shared_ptr<CLDStorageTransferUtilityDownloadTask>
CLDStorageTransferUtility::getDownloadTask(const std::shared_ptr<URLSessionTask>& sessionTask) {
    return utilityTaskFor<CLDStorageTransferUtilityDownloadTask>(
        sessionTask, URLSessionTaskKind::Download, "downloadTask is not a download task of the URL session.");
}

void CLDStorageTransferUtility::cleanUpTask(const std::shared_ptr<CLDStorageTransferUtilityTask>& task) {
    if (task)
        task->clear();
}

CLDTaskPtr CLDStorageTransferUtility::getAllTasks() {
    return listTasks(Listing::All);
}
CLDTaskPtr CLDStorageTransferUtility::getUploadTasks() {
    return listTasks(Listing::Uploads);
}
CLDTaskPtr CLDStorageTransferUtility::getDownloadTasks() {
    return listTasks(Listing::Downloads);
}

namespace {
// This utility makes upload and download tasks only, so a data task in its session was made by
// something else; it is logged and left out of the listings.
void logDataTasks(const platform::URLSession::TaskLists& lists) {
    if (!lists.dataTasks.empty())
        CLDLog(CLDLogLevelError, "The underlying URL session contains data tasks. This should not happen.");
}
} // namespace

// Answers asynchronously: the returned task completes once the session has handed over its lists.
// Session tasks not yet known are recorded on the way, by getUploadTask and getDownloadTask.
// Listing::All passes both conditions below, while the other two values each shut out the opposite
// kind.
CLDTaskPtr CLDStorageTransferUtility::listTasks(Listing listing) {
    auto source = CLDTaskCompletionSource::taskCompletionSource();
    session_->getTasks([weak = weakSelf(), source, listing](platform::URLSession::TaskLists lists) {
        platform::Array tasks;
        if (const auto self = weak.lock()) {
            logDataTasks(lists);
            if (listing != Listing::Downloads) {
                for (const auto& task : lists.uploadTasks)
                    if (auto utilityTask = self->getUploadTask(task))
                        tasks.push_back(Value(utilityTask));
            }
            if (listing != Listing::Uploads) {
                for (const auto& task : lists.downloadTasks)
                    if (auto utilityTask = self->getDownloadTask(task))
                        tasks.push_back(Value(utilityTask));
            }
        }
        // Set even when the utility has gone, then with an empty array; otherwise whoever waits
        // for the returned task would wait for ever.
        source->setResult(Value::makeArray(std::move(tasks)));
    });
    return source->task();
}

// Meant for transfers whose records were made without blocks. It returns at once and the assigners
// run when the session delivers its lists, so an event that comes earlier still finds the old
// blocks. The assigners are called without the mutex held and may call back into the utility.
void CLDStorageTransferUtility::enumerateToAssignBlocks(
    CLDStorageTransferUtilityUploadBlocksAssigner uploadAssigner,
    CLDStorageTransferUtilityDownloadBlocksAssigner downloadAssigner) {
    session_->getTasks(
        [weak = weakSelf(), uploadAssigner = std::move(uploadAssigner),
         downloadAssigner = std::move(downloadAssigner)](platform::URLSession::TaskLists lists) {
            const auto self = weak.lock();
            if (!self)
                return;
            logDataTasks(lists);
            for (const auto& sessionTask : lists.uploadTasks)
                assignBlocks(self->getUploadTask(sessionTask), uploadAssigner,
                             &CLDStorageTransferUtilityUploadExpression::uploadProgress);
            for (const auto& sessionTask : lists.downloadTasks)
                assignBlocks(self->getDownloadTask(sessionTask), downloadAssigner,
                             &CLDStorageTransferUtilityDownloadExpression::downloadProgress);
        });
}

// ---------------------------------------------------------------- session events

void CLDStorageTransferUtility::sessionDidSendBodyData(const std::shared_ptr<URLSessionTask>& sessionTask,
                                                       int64_t sent, int64_t total, int64_t expected) {
    // With this check passed, getUploadTask cannot refuse the task, so its result is used without
    // a null test.
    if (sessionTask->kind() != URLSessionTaskKind::Upload)
        return;
    const auto task = getUploadTask(sessionTask);
    // The block is copied before the call, so it stays alive even if the expression is given
    // another one while it runs.
    if (const auto progress = task->expression()->uploadProgress)
        progress(task, sent, total, expected);
}

void CLDStorageTransferUtility::sessionDidReceiveData(const std::shared_ptr<URLSessionTask>& sessionTask,
                                                      const platform::Data& data) {
    // Collects the body of an answer under its task's identifier until sessionDidComplete takes it
    // out. A body may come in several pieces, so each piece is appended.
    platform::MutexLock lock(mutex_);
    auto& answer = answers_[sessionTask->taskIdentifier()];
    // The inner minimum keeps the subtraction from wrapping below zero. With 60 KiB held and a
    // piece of 10 KiB arriving, room is 4 KiB: that much is appended and the other 6 KiB are
    // dropped.
    const size_t room = kMaxAnswerBytes - std::min(kMaxAnswerBytes, answer.size());
    answer.insert(answer.end(), data.begin(),
                  data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), room)));
}

void CLDStorageTransferUtility::sessionDidWriteData(const std::shared_ptr<URLSessionTask>& sessionTask,
                                                    int64_t written, int64_t total, int64_t expected) {
    const auto task = getDownloadTask(sessionTask);
    if (!task)
        return;
    if (const auto progress = task->expression()->downloadProgress)
        progress(task, written, total, expected);
}

void CLDStorageTransferUtility::sessionDidFinishDownloading(
    const std::shared_ptr<URLSessionTask>& sessionTask, const std::string& location) {
    // Calls no handler itself: the outcome is left in the task as an error, data or a file at its
    // location, and sessionDidComplete reports it. The downloaded file is moved or read before
    // this returns, since the session's temporary file cannot be counted on afterwards.
    const auto task = getDownloadTask(sessionTask);
    if (!task)
        return;
    ErrorPtr error;
    const auto attributes = FileManager::attributes(location, &error);
    if (!attributes) {
        task->setError(error);
        return;
    }
    if (!succeeded(sessionTask)) {
        // The file holds the service's error document, not the object.
        platform::Data answer = FileManager::contents(location).value_or(platform::Data());
        answer.resize(std::min(answer.size(), kMaxAnswerBytes));
        // An error document that could not be read leaves the answer empty; the refusal then still
        // has the status, but no code or message.
        task->setError(
            refusalError(sessionTask->response() ? sessionTask->response()->statusCode() : 0, answer));
        return;
    }
    const auto response = sessionTask->response();
    const int64_t announced = response->expectedContentLength();
    // A negative length means that none was announced, and it has to be ruled out before the cast
    // to unsigned. With 1000 bytes announced and 600 in the file the transfer fails here, so a
    // short file reaches neither the destination nor memory.
    if (announced >= 0 && !response->valueForHTTPHeaderField("Content-Encoding") &&
        static_cast<uint64_t>(announced) != attributes->size) {
        task->setError(utilityError(CLDStorageTransferUtilityErrorIncompleteDownload,
                                    "The download has " + std::to_string(attributes->size) +
                                        " bytes of the " + std::to_string(announced) + " announced."));
        return;
    }
    if (const auto destination = task->location()) {
        // The destination is filled only after the status and length checks, so a refusal's
        // document never lands there. A failed move is kept in the task and reaches the handler
        // with the completion event.
        if (!moveIntoPlace(location, *destination, &error))
            task->setError(error);
        return;
    }
    // Bytes for memory are held to the session's bound, as a data task's body is.
    const int64_t bound = session_->configuration().maximumResponseBodyBytes();
    // A bound of zero or less sets no limit. With a bound of 1000 an object of 1000 bytes is still
    // read and one of 1001 is refused, before any of it is loaded.
    if (bound > 0 && attributes->size > static_cast<uint64_t>(bound)) {
        task->setError(platform::makeURLError(
            platform::kURLErrorDataLengthExceedsMaximum, sessionTask->currentRequest().url(),
            "The object is larger than the " + std::to_string(bound) +
                " bytes a download into memory may hold; download it to a file."));
        return;
    }
    if (auto data = FileManager::contents(location, &error)) {
        task->setData(std::move(*data));
    } else {
        task->setError(error);
    }
}

void CLDStorageTransferUtility::sessionDidComplete(const std::shared_ptr<URLSessionTask>& sessionTask,
                                                   ErrorPtr error) {
    const uint64_t identifier = sessionTask->taskIdentifier();
    platform::Data answer;
    {
        // The collected answer is taken out whatever the outcome, so answers_ holds nothing for a
        // finished task. The lock ends with this block, because getUploadTask locks the same mutex
        // and the handlers below may start new transfers.
        platform::MutexLock lock(mutex_);
        if (const auto found = answers_.find(identifier); found != answers_.end()) {
            answer = std::move(found->second);
            answers_.erase(found);
        }
    }
    if (sessionTask->kind() == URLSessionTaskKind::Upload) {
        const auto task = getUploadTask(sessionTask);
        // A transport error takes precedence. Without one, a status outside 200 to 299 still fails
        // the upload, described by the answer collected in sessionDidReceiveData.
        if (!error && !succeeded(sessionTask))
            error = refusalError(sessionTask->response() ? sessionTask->response()->statusCode() : 0, answer);
        if (const auto handler = task->expression()->completionHandler())
            handler(task, error);
        // Cleared after the handler has returned, so that the handler sees the task complete.
        cleanUpTask(task);
    } else if (const auto task = getDownloadTask(sessionTask)) {
        // A transport error replaces one that sessionDidFinishDownloading stored; without it the
        // stored one, if there is one, goes to the handler.
        if (error)
            task->setError(error);
        if (const auto handler = task->expression()->completionHandler())
            handler(task, task->location(), task->data(), task->error());
        cleanUpTask(task);
    }
    // The record is dropped last. Removed any earlier, it would be missing when the lookups above
    // ask for it, and they would make a new task without the caller's handler.
    platform::MutexLock lock(mutex_);
    taskDictionary_.erase(identifier);
}

void CLDStorageTransferUtility::sessionDidFinishEvents() {
    // The getter hands out a copy, so the handler runs outside the lock and may itself set another
    // one.
    if (const auto handler = backgroundURLSessionCompletionHandler())
        handler();
}

// ---------------------------------------------------------------- temporary files

void CLDStorageTransferUtility::cleanUpTemporaryDirectory() {
    ErrorPtr error;
    const auto names = FileManager::contentsOfDirectory(temporaryDirectoryPath_, false, &error);
    if (!names) {
        CLDLog(CLDLogLevelError, "Failed to retrieve the contents of the temporary directory: %s",
               error->description().c_str());
        return;
    }
    // Files last changed before this moment are old enough to go. Were the lifetime 3000 seconds
    // and the time 10000, the limit would be 7000: a file of 6999.5 is removed, one of exactly
    // 7000 stays.
    const double oldest =
        platform::Date::now().timeIntervalSince1970() - CLDStorageTransferUtilityTemporaryFileLifetime;
    for (const auto& name : *names) {
        if (!isOwnTemporaryFileName(name))
            continue; // only what this utility wrote
        const std::string path = temporaryDirectoryPath_ + "/" + name;
        struct stat info {};
        // lstat describes the entry itself, so a link shows up as a link and is passed over by the
        // regular file test below. An entry that cannot be examined is logged and the loop goes on
        // with the others.
        if (::lstat(path.c_str(), &info) != 0) {
            CLDLog(CLDLogLevelError, "Failed to load temporary file attributes: %s", path.c_str());
            continue;
        }
        // Files are written once: their last change is when they were made.
        const double made =
            static_cast<double>(info.st_mtim.tv_sec) + static_cast<double>(info.st_mtim.tv_nsec) / 1e9;
        // A younger file may still be in use by an upload the background session carries on from
        // an earlier run, so it is kept for a later cleanup.
        if (!S_ISREG(info.st_mode) || made >= oldest)
            continue;
        if (!FileManager::removeItem(path, &error))
            CLDLog(CLDLogLevelError, "Failed to remove a temporary file: %s", error->description().c_str());
    }
}
