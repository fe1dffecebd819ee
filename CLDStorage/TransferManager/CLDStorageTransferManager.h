#pragma once
// Uploads and downloads whole files through its own storage client, with a
// resume cache. An upload of at most 5,242,880 bytes is one PutObject; a
// larger one is a multipart upload whose parts of 5,242,880 bytes go strictly
// one after the other, each read from the file at its offset. While a
// transfer runs or is paused its request is kept in the resume cache (memory,
// and an archive on disk in a private directory), so that it can be taken up
// again from the first part not yet sent, also after a restart of the
// process. A download goes to a temporary file and is moved into place only
// when it is complete and of the announced length; a paused download resumes
// with a Range request for the missing bytes.
//
// An upload whose answer is lost on the way (a proxy closing a connection
// that stays idle while the service works) is settled by what the service
// tells of the upload itself, and ends confirmed, aborted or resumable:
// - a PutObject is sent again after waits that double (it is idempotent, and
//   its file can be read again); at the limit the object at the key counts
//   only with the file's size and MD5 tag and the representation asked for;
// - a CreateMultipartUpload is looked for among the key's open uploads begun
//   within CLDStorageTransferManagerStartedUploadWindow of it: one is taken
//   up; of several, another client's is among them, none is aborted and the
//   upload fails saying one may be left open; so is one whose creation was
//   answered without naming the upload;
// - for a CompleteMultipartUpload (lost, or failed by the service), an upload
//   the service still lists (ListParts) has not been completed yet, so the
//   completion is sent again after the next wait; once the upload is gone,
//   or when listing parts is refused, the object at the key counts only if
//   it is the one its parts make (size, tag) with the representation asked
//   for.
// Each waits for the service up to CLDStorageTransferManagerLostAnswerWaitLimit;
// an upload given up is aborted and its resume entry removed, and its error
// (CLDStorageTransferManagerErrorNotStored) says why.
//
// Threads: an operation's checks and first request run on the caller's
// thread; every later step runs where the storage client's tasks complete
// (the session's delegate queue). Steps hold the manager weakly. Pause and
// cancel go through the request objects (CLDStorageTransferRequests.h).

#include "CLDCore/ObjectCache/CLDObjectCache.h"
#include "CLDStorage/Client/CLDStorage.h"
#include "CLDStorage/TransferManager/CLDStorageTransferRequests.h"

#include <functional>
#include <memory>
#include <string>

class CLDURLRequestRetryHandler;
namespace platform {
class DispatchQueue;
}

// Seconds from the first send of a request whose answer is lost to its last
// send: what a slow service may take to carry out a completion. The waits
// between tries start at the first, double up to the longest, and the last
// one ends at the limit.
inline constexpr double CLDStorageTransferManagerLostAnswerWaitLimit = 60.0;
inline constexpr double CLDStorageTransferManagerFirstLostAnswerWait = 0.5;
inline constexpr double CLDStorageTransferManagerLongestLostAnswerWait = 8.0;

// An answer to creating a multipart upload that is lost is settled by
// listing the key's uploads: those begun from this many seconds before the
// request was sent to this many after the listing are the ones this client
// started (the service's times are whole seconds of its clock).
inline constexpr double CLDStorageTransferManagerStartedUploadWindow = 2.0;
// That listing goes page by page, each asking for this many uploads (the
// most the service gives), and stops after this many pages or once this many
// uploads were listed, whichever comes first: a service that keeps answering
// short or endless pages ends the search, which then fails saying an upload
// may be left open.
inline constexpr uint32_t CLDStorageTransferManagerStartedUploadPageSize = 1000;
inline constexpr uint32_t CLDStorageTransferManagerStartedUploadPageLimit = 20;
inline constexpr uint32_t CLDStorageTransferManagerStartedUploadListLimit = 5000;

class CLDStorageTransferManager : public CLDService {
public:
    // The manager made (once) from the default service configuration; raises while there is none.
    static std::shared_ptr<CLDStorageTransferManager> defaultStorageTransferManager();
    static void registerStorageTransferManagerWithConfiguration(
        const std::shared_ptr<CLDServiceConfiguration>& configuration, const std::string& key);
    static std::shared_ptr<CLDStorageTransferManager> StorageTransferManagerForKey(const std::string& key);
    static void removeStorageTransferManagerForKey(const std::string& key);

    // The default cache name, also the name of the directory (mode 0700, in
    // the temporary directory) under which every manager's resume cache lives.
    static const std::string& defaultCacheName();
    // A manager whose cache is named "<default cache name>.<identifier>".
    static std::shared_ptr<CLDStorageTransferManager>
    managerWithIdentifier(const std::shared_ptr<CLDServiceConfiguration>& configuration,
                          const std::string& identifier);

    // The caller's configuration is copied; the copy gets the "transfer-manager" product token.
    CLDStorageTransferManager(const std::shared_ptr<CLDServiceConfiguration>& configuration,
                              const std::string& cacheName);

    const std::shared_ptr<CLDStorage>& storage() const { return storage_; }
    const CLDObjectCache::Ptr& cache() const { return cache_; }

    // Uploads: a task with a CLDStorageTransferManagerUploadOutput, or the error.
    CLDTaskPtr upload(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request);
    CLDTaskPtr upload(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request,
                      const std::string& cacheKey);
    // Downloads: a task with a CLDStorageTransferManagerDownloadOutput, or the error.
    CLDTaskPtr download(const std::shared_ptr<CLDStorageTransferManagerDownloadRequest>& request);
    CLDTaskPtr download(const std::shared_ptr<CLDStorageTransferManagerDownloadRequest>& request,
                        const std::string& cacheKey);

    // Over the transfers in the resume cache, least recently used first.
    CLDTaskPtr cancelAll();
    CLDTaskPtr pauseAll();
    // Starts every cached transfer (the block sees each request first) and
    // completes with their outputs in the order they finished.
    CLDTaskPtr resumeAll(const std::function<void(const std::shared_ptr<CLDRequest>&)>& block);
    CLDTaskPtr clearCache();

    // Sends AbortMultipartUpload for the request's upload; the outcome is only logged.
    void
    abortMultipartUploadsForRequest(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request);
    // Gives up an upload that ended unfinished and can never be taken up
    // again (its file is gone): its resume entry is removed and its
    // service-side upload aborted. The work (the cache's disk, a request) runs
    // on the manager's queue, never on the caller's thread; the task completes
    // (on that queue) once it is done, failing only if a step raised.
    CLDTaskPtr abandonUpload(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request);
    // The serial queue the manager does such work on.
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }

private:
    CLDTaskPtr putObject(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request,
                         uint64_t fileSize, const std::string& cacheKey);
    CLDTaskPtr multipartUpload(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request,
                               uint64_t fileSize, const std::string& cacheKey);
    // The steps of a multipart upload, each leaving its result, typed, in
    // the chain they share: the upload's identifier, the parts sent, the output.
    struct PartChain;
    using ChainStep = CLDTaskPtr (CLDStorageTransferManager::*)(const std::shared_ptr<PartChain>&);
    // A continuation that runs `step` on the chain while the manager lives.
    static CLDTask::ContinuationBlock chainStep(const std::weak_ptr<CLDStorageTransferManager>& weak,
                                    const std::shared_ptr<PartChain>& chain, ChainStep step);
    // Creates the service-side upload, unless a resumed one has it.
    CLDTaskPtr startUpload(const std::shared_ptr<PartChain>& chain);
    // The upload the parts go to from now on, kept in the resume entry.
    void adoptUpload(const std::shared_ptr<PartChain>& chain, const platform::Value& uploadId);
    // Where a search for a started upload is in the listing, and what it found.
    struct StartedUploadSearch;
    // After a lost answer to creating the upload: lists the next page of the
    // key's uploads; once every page is read, the one upload begun within the
    // window is taken up; several (another client's among them) are left
    // alone and fail; none fails. Past the page bounds the search fails and
    // aborts nothing: the pages not read may hold another client's upload.
    CLDTaskPtr findStartedUpload(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed,
                                 const std::shared_ptr<StartedUploadSearch>& search, uint32_t attempt, int64_t since);
    // Ends a search that could not read every page: nothing it found is
    // aborted, and the upload fails saying why and that one may be left open.
    static CLDTaskPtr abandonSearch(const CLDTaskPtr& failed, const StartedUploadSearch& search, const std::string& why);
    // The parts not yet sent, one after the other.
    CLDTaskPtr uploadParts(const std::shared_ptr<PartChain>& chain);
    CLDTaskPtr uploadOnePart(const std::shared_ptr<PartChain>& chain, uint32_t partNumber);
    // Completes the upload; a completion whose answer was lost is settled by
    // the upload's own state (settleCompletion).
    CLDTaskPtr completeUpload(const std::shared_ptr<PartChain>& chain);
    // Sends the completion, try `attempt` of those sent since `since` (platform clock).
    CLDTaskPtr sendCompletion(const std::shared_ptr<PartChain>& chain, uint32_t attempt, int64_t since);
    // Asks the service whether the upload is still open: then the completion
    // has not taken effect and goes again after a wait; once it is gone, or
    // when listing its parts is refused, the object at the key decides
    // (confirmCompletedObject). `failed` is the completion's failure.
    CLDTaskPtr settleCompletion(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed, uint32_t attempt,
                                int64_t since);
    // Sends the completion again after the next wait; the upload is given up
    // once the wait limit is reached, `why` saying what is known.
    CLDTaskPtr completeAgain(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed, uint32_t attempt,
                             int64_t since, const std::string& why);
    // After a wait, settleCompletion again (nothing was learnt); the upload is
    // given up once the wait limit is reached, `why` saying what is known.
    CLDTaskPtr settleLater(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed, uint32_t attempt,
                           int64_t since, const std::string& why);
    // A success only when the key holds the object the parts make. Otherwise
    // a gone upload was not stored; one that may be open (its listing was
    // refused) has its completion sent again.
    CLDTaskPtr confirmCompletedObject(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed,
                                      uint32_t attempt, int64_t since);
    // Ends the upload unstored, saying why: an upload still open is marked
    // to be aborted (finishMultipartUpload), and its resume entry goes.
    CLDTaskPtr giveUp(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& failed, const std::string& why);
    // Sends the PutObject, try `attempt` of those sent since `since` (platform
    // clock) of an upload begun at `startedAt` (seconds since 1970, signing clock).
    CLDTaskPtr sendObject(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request, uint32_t attempt,
                          int64_t since, double startedAt);
    // Sends AbortMultipartUpload; the outcome is only logged.
    void abortUpload(const platform::Value& bucket, const platform::Value& key, const platform::Value& uploadId);
    // At the limit of a PutObject whose answers were lost (`sends` of them):
    // a success only when the key holds the file's bytes (size and MD5 tag)
    // with the representation asked for.
    CLDTaskPtr confirmStoredObject(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request,
                                   const CLDTaskPtr& failed, uint32_t sends, double startedAt);
    // Settles the resume cache and the service-side upload by the outcome.
    CLDTaskPtr finishMultipartUpload(const std::shared_ptr<PartChain>& chain, const CLDTaskPtr& task);
    // Stores a multipart upload's new resume point without waiting for the disk.
    void storeResumePoint(const std::shared_ptr<CLDStorageTransferManagerUploadRequest>& request,
                          const std::string& cacheKey);
    CLDTaskPtr getObject(const std::shared_ptr<CLDStorageTransferManagerDownloadRequest>& request,
                         const std::string& cacheKey, uint64_t resumeOffset);
    // The cached requests, least recently used first.
    std::vector<std::pair<std::string, platform::Value>> cachedRequests();
    std::weak_ptr<CLDStorageTransferManager> weakSelf();

    std::shared_ptr<CLDStorage> storage_;
    CLDObjectCache::Ptr cache_;
    // Carries the PutObjects, whose lost answers the manager settles itself.
    std::shared_ptr<CLDURLRequestRetryHandler> settledRetryHandler_;
    std::shared_ptr<platform::DispatchQueue> queue_;
};
