// The transfer manager's downloads and the operations over every cached transfer.

#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "platform/foundation/Mutex.h"

#include "CLDCore/Serialization/CLDPropertyCopying.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/URL.h"

#include <algorithm>
#include <mutex>
#include <regex>

using platform::Value;
using DownloadRequestPtr = std::shared_ptr<CLDStorageTransferManagerDownloadRequest>;

namespace {

// Always returns at least one piece, so destinationName may call back() on the result unchecked.
// Empty pieces are kept: "a//b" gives "a", "" and "b", an empty text gives one empty piece, and a
// key that ends in '/' has an empty last component.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        pieces.push_back(text.substr(start, end - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

// A name in the temporary directory for the key's last component that no
// file has yet: "photo.jpg", "photo (2).jpg", ...; nothing when no name can be made.
std::optional<std::string> destinationName(const std::string& key, std::string* failedCandidate) {
    const std::string directory = platform::Directories::temporary();
    const std::string name = split(key, '/').back();
    std::string candidate = name;
    // The name is tried unchanged first, and numbering starts at 2. Each round splits the original
    // name again rather than the last candidate, so a third try gives "photo (3).jpg" and not
    // "photo (2) (3).jpg".
    for (unsigned long n = 2; platform::FileManager::fileExists(directory + "/" + candidate); ++n) {
        std::vector<std::string> components = name.empty() ? std::vector<std::string>{} : split(name, '.');
        if (name.empty())
            components = {""};
        // A name without a dot gets the number at its end: "README" becomes "README (2)".
        if (components.size() == 1) {
            candidate = name + " (" + std::to_string(n) + ")";
        } else if (components.empty()) {
            *failedCandidate = candidate;
            return std::nullopt;
        } else {
            // The number goes into the piece before the last dot, so the extension stays last:
            // "a.tar.gz" becomes "a.tar (2).gz", and ".profile" becomes " (2).profile".
            std::string& stem = components[components.size() - 2];
            stem += " (" + std::to_string(n) + ")";
            candidate.clear();
            for (size_t i = 0; i < components.size(); ++i)
                candidate += (i ? "." : "") + components[i];
        }
    }
    return directory + "/" + candidate;
}

// A nil value, or one that holds no URL, gives an empty path instead of failing.
std::string pathOf(const Value& fileURL) {
    auto url = fileURL.as<platform::URL>();
    return url ? url->path() : std::string();
}

// The length the finished file must have: the resumed bytes plus the body
// the service announced; nothing when it announced none. A part of the
// object must start where the kept bytes of the asked ones end.
std::optional<uint64_t> announcedLength(const CLDStorageGetObjectOutput& output, const std::string& asked,
                                        uint64_t resumeOffset, bool* rangeMismatch) {
    // Without a numeric length there is nothing to compare, and the function returns before it
    // looks at the range. It never resets rangeMismatch when no range was sent, so the caller must
    // pass it in as false.
    if (!output.contentLength.isNumber())
        return std::nullopt;
    // This is the length of this answer's body, not of the object. With 400 bytes kept and a
    // 600-byte rest announced, the function returns 1000.
    const auto body = static_cast<uint64_t>(output.contentLength.integerValue());
    // One that cannot be read never matches.
    std::smatch match;
    // A Content-Range is present when the service sent part of the object. An answer without one
    // has no start to check, and getObject treats it as the whole object.
    const std::string range = output.contentRange.stringOr();
    if (!range.empty()) {
        // Never destroyed: downloads end on any thread until the process ends.
        static const auto& form = *new std::regex(R"(bytes (\d{1,19})-(\d{1,19})/(\d{1,19}|\*))");
        // `asked` is the range of the caller's own request, not the shifted one that a resume
        // sends, which is why the kept bytes are added to its start or taken off its suffix below.
        // The pattern's limit of 19 digits keeps std::stoull from overflowing, since the largest
        // such number still fits in 64 bits.
        const auto wanted = cld_askedRange(asked);
        *rangeMismatch = !wanted || !std::regex_match(range, match, form);
        if (!*rangeMismatch) {
            // For a range with a fixed start, the answer must begin right behind the kept bytes:
            // if bytes from 100 on were asked for and 250 are kept, `first` must be 350. Any other
            // start would leave a gap or an overlap in the joined file.
            const uint64_t first = std::stoull(match[1]);
            if (wanted->suffix) {
                // The last bytes of an object of the size the answer names.
                const uint64_t rest = *wanted->suffix - resumeOffset;
                // Example: of the last 500 bytes of a 10000-byte object 200 are kept, so 300
                // remain and the answer must start at 9700. With nothing kept and an object of 100
                // bytes, the minimum makes the start 0 instead of letting the subtraction wrap. A
                // size of "*" leaves the start unverifiable and counts as a mismatch; the 0 is
                // then not used.
                const uint64_t size = match[3] == "*" ? 0 : std::stoull(match[3]);
                *rangeMismatch = match[3] == "*" || first != size - std::min(rest, size);
            } else {
                *rangeMismatch = first != *wanted->first + resumeOffset;
            }
        }
    }
    // The sum is returned for a mismatched range too, so the caller has to test rangeMismatch as
    // well as the length.
    return resumeOffset + body;
}

// Keeps the tag of the object a paused download's answer came from, when
// the answer (a whole object or a range of it) was seen.
void rememberObjectTag(CLDStorageTransferManagerDownloadRequest& request) {
    // The response is reached through the network request that getObject shares with the caller's
    // request. It can be absent when the pause came before any answer; the tag already stored then
    // stays as it is.
    const auto networking = request.internalRequest();
    const auto sent = networking ? networking->task() : nullptr;
    const auto response = sent ? sent->response() : nullptr;
    if (!response || (response->statusCode() != 200 && response->statusCode() != 206))
        return;
    // An answer without a tag leaves the earlier one in place. If there is none at all, the next
    // resume goes out without an If-Match condition.
    if (const auto tag = response->valueForHTTPHeaderField("ETag"); tag && !tag->empty())
        request.objectETag = Value(*tag);
}

} // namespace

CLDTaskPtr CLDStorageTransferManager::download(const DownloadRequestPtr& request) {
    // The identifier is stored in the request, so the same request given again uses the same cache
    // entry instead of adding a second one.
    if (request->cacheIdentifier.isNil())
        request->cacheIdentifier = Value(platform::ProcessInfo::globallyUniqueString());
    return download(request, request->cacheIdentifier.stringOr());
}

// Refuses unusable requests, then decides between resuming and starting over, and only then marks
// the request as running and starts the chain. Refusals come back as failed tasks, not as
// exceptions, and leave the request's file fields as they were up to the choice of a destination.
CLDTaskPtr CLDStorageTransferManager::download(const DownloadRequestPtr& request,
                                               const std::string& cacheKey) {
    if (request->bucket.stringOr().empty())
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorMissingRequiredParameters, "'bucket' name can not be empty"));
    if (request->key.stringOr().empty())
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorMissingRequiredParameters, "'key' name can not be empty"));
    // This is a snapshot used to pick the path below. A cancel that arrives after it is caught by
    // the state change further down, before anything is sent.
    const int32_t state = request->state.load();
    if (state == CLDStorageTransferManagerRequestStateCompleted)
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorCompleted, "can not continue to download a completed task"));
    if (state == CLDStorageTransferManagerRequestStateCanceling)
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorCancelled, "can not continue to download a cancelled task."));
    // Zero means that the body is fetched from the first byte asked for; any other value is the
    // number of bytes already in the temporary file.
    uint64_t resumeOffset = 0;
    if (state == CLDStorageTransferManagerRequestStatePaused && !request->temporaryFileURL.isNil()) {
        const std::string temporary = pathOf(request->temporaryFileURL);
        // A missing file does not fail the download. Reading its attributes fails too, the offset
        // stays 0, and the object is fetched again from its start into the same path.
        if (!platform::FileManager::fileExists(temporary))
            CLDLog(CLDLogLevelError, "tempfile is not exist, unable to resume");
        platform::ErrorPtr error;
        if (auto attributes = platform::FileManager::attributes(temporary, &error))
            resumeOffset = attributes->size;
        else
            CLDLog(CLDLogLevelError, "Unable to resume download task: Failed to retrival tempFileURL. [%s]",
                   error ? error->description().c_str() : "");
        // getObject computes the continued range again from the same two values and falls back to
        // an empty one; this check is what keeps a resume from getting that far without a range.
        if (resumeOffset > 0 && !cld_continuedRange(request->range.stringOr(), resumeOffset)) {
            // The kept bytes are of a range whose rest cannot be asked for:
            // the download starts over.
            CLDLog(CLDLogLevelInfo, "The download's range %s cannot be resumed; it starts over.",
                   request->range.stringOr().c_str());
            // File, tag and offset are reset together: leftover bytes would end up in front of the
            // new ones, and the tag describes the object those bytes came from.
            platform::FileManager::removeItem(temporary);
            request->objectETag = Value();
            resumeOffset = 0;
        }
    } else {
        // A new download, a failed one given again, or one paused before it
        // ever had a file: it starts from the object's first byte.
        if (request->downloadingFileURL.isNil()) {
            // A destination set by the caller is kept. A generated one is stored in the request,
            // so a later retry writes to the same place instead of picking the next free number.
            std::string candidate;
            auto destination = destinationName(request->key.stringOr(), &candidate);
            if (!destination) {
                const std::string text = "[generatedPath componentsSeparatedByString] returns empty array or "
                                         "nil, generatedfileName:" +
                                         candidate;
                CLDLog(CLDLogLevelError, "%s", text.c_str());
                return CLDTask::taskWithError(
                    cld_transferManagerError(CLDStorageTransferManagerErrorInternalInConsistency, text));
            }
            request->downloadingFileURL = Value(*destination);
        }
        const std::string destination = request->downloadingFileURL.stringOr();
        // The cache key at the end of the name keeps downloads with different keys apart even when
        // their destinations share a file name: "photo.jpg" with key "K1" is written to
        // "photo.jpgK1".
        const std::string temporary = platform::Directories::temporary() + "/" +
                                      platform::URL::fileURL(destination).lastPathComponent() + cacheKey;
        // What an earlier failed attempt left behind would end up in front of the object's bytes.
        platform::FileManager::removeItem(temporary);
        // rememberObjectTag changes nothing when no answer was seen, so a tag from an earlier
        // attempt would otherwise survive this restart and tie a later resume to the wrong object.
        request->objectETag = Value();
        // Bytes are written to the temporary URL, and the original URL is where the finished file
        // goes. A resume skips this branch and relies on both still being in the request.
        request->temporaryFileURL = Value(std::make_shared<platform::URL>(platform::URL::fileURL(temporary)));
        request->originalFileURL =
            Value(std::make_shared<platform::URL>(platform::URL::fileURL(destination)));
    }
    int32_t found = 0;
    // The state is changed in one step that can fail, because a cancel may have come in since it
    // was read above. Nothing has been cached or sent at this point, so returning is enough.
    if (!cld_advanceTransferState(request->state, CLDStorageTransferManagerRequestStateRunning, &found))
        return CLDTask::taskWithError(cld_transferManagerError(
            CLDStorageTransferManagerErrorCancelled, "can not continue to download a cancelled task."));
    request->shouldWriteDirectly = Value(true);

    auto weak = weakSelf();
    return CLDTask::taskWithResult({})
        ->continueWithSuccessBlock([weak, request, cacheKey](const CLDTaskPtr&) -> Value {
            // The entry is written before the request goes out, so that the operations over all
            // cached transfers can find this one while it runs. If the manager is gone, this step
            // does nothing and the next one reports the error.
            if (auto self = weak.lock())
                self->cache_->setObject(Value(request), cacheKey);
            return {};
        })
        ->continueWithSuccessBlock([weak, request, cacheKey, resumeOffset](const CLDTaskPtr&) -> Value {
            auto self = weak.lock();
            return self ? Value(self->getObject(request, cacheKey, resumeOffset)) : cld_managerGone();
        });
}

CLDTaskPtr CLDStorageTransferManager::getObject(const DownloadRequestPtr& request,
                                                const std::string& cacheKey, uint64_t resumeOffset) {
    // A separate request is sent so that the shifted range, the If-Match tag and the temporary
    // path set below apply to this send and do not change what the caller asked for.
    auto get = std::make_shared<CLDStorageGetObjectRequest>();
    cld_copyPropertiesFromObject(*get, *request);
    // Sharing the network request lets rememberObjectTag read the response through the caller's
    // request after a pause.
    get->setInternalRequest(request->internalRequest());
    // Set after the properties are copied, so that the body goes to the temporary file whatever
    // destination the copy brought along.
    get->downloadingFileURL = Value(pathOf(request->temporaryFileURL));
    // The kept bytes are of the object seen before the pause: the rest must
    // come from that same object, or the file would join two of them.
    const bool pinned = resumeOffset > 0 && get->ifMatch.isNil() && !request->objectETag.isNil();
    if (pinned)
        get->ifMatch = request->objectETag;
    // The range of a resume goes on this send only: the request given again
    // after a failure starts over from the first byte it asks for. The kept
    // bytes are the first of those it asks for (of its own range, if any).
    if (resumeOffset > 0)
        get->range = Value(cld_continuedRange(request->range.stringOr(), resumeOffset).value_or(std::string()));
    auto weak = weakSelf();
    return storage_->getObject(get)
        ->continueWithBlock([weak, request, cacheKey, resumeOffset, pinned](const CLDTaskPtr& task) -> Value {
            // Read once, so that the cache entry and the temporary file are treated by the same
            // answer: a paused transfer that failed keeps both, and other failures lose both.
            const bool paused = request->state.load() == CLDStorageTransferManagerRequestStatePaused;
            if (auto self = weak.lock(); self && !paused)
                self->cache_->removeObjectForKey(cacheKey);
            const std::string temporary = pathOf(request->temporaryFileURL);
            const bool exists = platform::FileManager::fileExists(temporary);
            if (task->error() || task->exception() || task->isCancelled()) {
                if (paused) {
                    // The tag is saved now because the next resume sends it as If-Match, so that
                    // the rest comes from the same object as the bytes kept here.
                    rememberObjectTag(*request);
                    return Value(task);
                }
                // Not resumable: its kept bytes are of no further use (the
                // request given again starts over).
                if (exists)
                    platform::FileManager::removeItem(temporary);
                // Status 412 means that the If-Match condition failed. When the tag was added by
                // this method, the object was replaced during the pause, and the error says so
                // with the service's error underneath. With a condition of the caller's own, the
                // service's error is passed on unchanged.
                if (pinned && cld_answerStatus(task->error()) == 412)
                    return cld_failWith(cld_transferManagerError(
                        CLDStorageTransferManagerErrorFileChanged,
                        "The object changed since its download was paused; the download must start over.",
                        Value::makeDictionary({{platform::kUnderlyingErrorKey, Value(task->error())}})));
                return Value(task);
            }
            auto output = task->result().as<CLDStorageGetObjectOutput>();
            if (output && exists) {
                platform::ErrorPtr error;
                bool rangeMismatch = false;
                const auto expected = announcedLength(*output, request->range.stringOr(), resumeOffset, &rangeMismatch);
                // A resume answered without a Content-Range got the whole object, written behind
                // the kept bytes. Those bytes are then cut off the front: with 400 kept and an
                // object of 1000, the file shrinks from 1400 to 1000.
                const bool sentWhole = resumeOffset > 0 && output->contentRange.isNil();
                if (sentWhole && !cld_dropPrefix(temporary, resumeOffset, &error)) {
                    platform::FileManager::removeItem(temporary);
                    return cld_failWith(error);
                }
                const uint64_t have = platform::FileManager::attributes(temporary)
                                          .value_or(platform::FileManager::Attributes{})
                                          .size;
                // announcedLength always adds the kept bytes, so they are taken off again once the
                // prefix was dropped: 1400 becomes 1000 in the example above. When no length was
                // announced, the file is compared with itself and only a mismatched range can fail
                // it.
                const uint64_t want = expected ? (sentWhole ? *expected - resumeOffset : *expected) : have;
                if (rangeMismatch || have != want) {
                    // A short or misplaced body never takes the destination's place.
                    platform::FileManager::removeItem(temporary);
                    return cld_failWith(cld_transferManagerError(
                        CLDStorageTransferManagerErrorFileChanged,
                        "The downloaded file is not of the announced length.",
                        Value::makeDictionary({{"expected", static_cast<int64_t>(want)},
                                               {"received", static_cast<int64_t>(have)}})));
                }
            }
            // The move comes after the length and range checks, so a failed check leaves a file
            // already at the destination untouched. If the download produced no file, the move is
            // skipped and the output gets no body.
            if (!request->originalFileURL.isNil() && exists) {
                platform::ErrorPtr error;
                if (!platform::FileManager::replaceItem(pathOf(request->originalFileURL), temporary, {},
                                                        &error)) {
                    // Given up: the request given again starts over.
                    platform::FileManager::removeItem(temporary);
                    return cld_failWith(error);
                }
            }
            auto result = std::make_shared<CLDStorageTransferManagerDownloadOutput>();
            if (output) {
                cld_copyPropertiesFromObject(*result, *output);
                // The body names the final destination, since the temporary path no longer holds
                // the file after the move.
                if (exists)
                    result->body = request->originalFileURL;
            }
            // Set only once the file is in place, because download() refuses a completed request
            // from then on and it could not be given again.
            request->state.store(CLDStorageTransferManagerRequestStateCompleted);
            request->setInternalRequest(nullptr);
            return Value(result);
        })
        ->continueWithBlock(
            [request](const CLDTaskPtr& task) { return cld_settleTransfer(task, request->state); });
}

// The keys come from the disk cache, whose enumeration sets the order. The requests are fetched
// after it has ended, through the cache as a whole, so the cache is not called from inside its own
// enumeration.
std::vector<std::pair<std::string, Value>> CLDStorageTransferManager::cachedRequests() {
    std::vector<std::string> keys;
    cache_->diskCache()->enumerateObjects(
        [&keys](const CLDDiskCache::Ptr&, const std::string& key, const Value&,
                const std::optional<platform::URL>&) { keys.push_back(key); });
    std::vector<std::pair<std::string, Value>> requests;
    for (const auto& key : keys)
        requests.emplace_back(key, cache_->objectForKey(key));
    return requests;
}

// The task completes when every cancel has. Entries that are neither an upload nor a download are
// skipped, and no cache entry is removed here.
CLDTaskPtr CLDStorageTransferManager::cancelAll() {
    std::vector<CLDTaskPtr> tasks;
    for (const auto& [key, object] : cachedRequests()) {
        if (auto upload = object.as<CLDStorageTransferManagerUploadRequest>())
            tasks.push_back(upload->cancel());
        else if (auto download = object.as<CLDStorageTransferManagerDownloadRequest>())
            tasks.push_back(download->cancel());
    }
    return CLDTask::taskForCompletionOfAllTasks(tasks);
}

// Works like cancelAll. The entries stay in the cache, which is where resumeAll looks for the
// transfers later.
CLDTaskPtr CLDStorageTransferManager::pauseAll() {
    std::vector<CLDTaskPtr> tasks;
    for (const auto& [key, object] : cachedRequests()) {
        if (auto upload = object.as<CLDStorageTransferManagerUploadRequest>())
            tasks.push_back(upload->pause());
        else if (auto download = object.as<CLDStorageTransferManagerDownloadRequest>())
            tasks.push_back(download->pause());
    }
    return CLDTask::taskForCompletionOfAllTasks(tasks);
}

CLDTaskPtr
CLDStorageTransferManager::resumeAll(const std::function<void(const std::shared_ptr<CLDRequest>&)>& block) {
    struct Results {
        platform::Mutex mutex;
        platform::Array outputs WT_GUARDED_BY(mutex);
    };
    // Shared ownership is needed because the transfers finish after this method has returned. The
    // mutex is needed because they may finish on different threads.
    auto results = std::make_shared<Results>();
    const auto collect = [results](const CLDTaskPtr& task) -> Value {
        platform::MutexLock lock(results->mutex);
        results->outputs.push_back(task->result());
        return {};
    };
    std::vector<CLDTaskPtr> tasks;
    for (const auto& [key, object] : cachedRequests()) {
        // The block runs before the transfer starts, so changes it makes to the request still take
        // effect for this run.
        if (auto request = object.as<CLDRequest>(); request && block)
            block(request);
        // The existing key is passed on, so the transfer keeps its cache entry's name. The
        // collecting step runs on success only; a failed transfer adds no output.
        if (auto upload = object.as<CLDStorageTransferManagerUploadRequest>())
            tasks.push_back(this->upload(upload, key)->continueWithSuccessBlock(collect));
        else if (auto download = object.as<CLDStorageTransferManagerDownloadRequest>())
            tasks.push_back(this->download(download, key)->continueWithSuccessBlock(collect));
        cache_->removeObjectForKey(key);
    }
    return CLDTask::taskForCompletionOfAllTasks(tasks)->continueWithBlock(
        [results](const CLDTaskPtr& task) -> Value {
            // One failed or cancelled transfer makes the whole result a failure, and the outputs
            // collected from the others are not returned.
            if (task->error() || task->exception() || task->isCancelled())
                return Value(task);
            platform::MutexLock lock(results->mutex);
            return Value::makeArray(results->outputs);
        });
}

// Turns the cache's completion callback into a task. Only cache entries are removed: no transfer
// is paused or cancelled by this method.
CLDTaskPtr CLDStorageTransferManager::clearCache() {
    auto source = CLDTaskCompletionSource::taskCompletionSource();
    cache_->removeAllObjects([source](const CLDObjectCache::Ptr&) { source->trySetResult({}); });
    return source->task();
}
