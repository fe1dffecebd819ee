#pragma once
// Steps shared by the transfer manager's upload and download roads (not part
// of the public surface).

#include "CLDCore/Utility/CLDTask.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CLDStorageCompletedPart;

// The last step of a transfer: a cancelled URL task (or a request cancelled
// before its task existed) becomes the manager's "paused" or "cancelled"
// error by the request's state, keeping the replaced error's user
// information; any other error passes; an exception or a cancelled task is
// a failure too, never a success. Success passes the previous result on.
platform::Value cld_settleTransfer(const CLDTaskPtr& task, const std::atomic<int32_t>& state);

// An already failed task with `error`.
inline platform::Value cld_failWith(platform::ErrorPtr error) {
    return platform::Value(CLDTask::taskWithError(std::move(error)));
}

// A step whose manager has gone away fails the transfer: nothing after it can
// run, so reading its empty result as success would report an object that
// was never stored.
platform::Value cld_managerGone();

// The tag the service gives an object completed from these parts, in order:
// the MD5 of their MD5s, a dash and their count, quoted. Empty when a part's
// tag is not a quoted MD5, so that it matches no object.
std::string cld_multipartObjectTag(const std::vector<std::shared_ptr<CLDStorageCompletedPart>>& parts);

// The first of the confirmed parts whose bytes in the file at `path` are no
// longer those the service took, by the MD5 its tag carries: every part when
// the file is no longer of `fileSize` bytes or cannot be read. Nothing when
// all still read as sent (a part whose tag is no MD5 cannot be checked).
// Parts cut from two versions of a file would complete an object that is
// neither; the size alone misses a file rewritten to the same length.
std::optional<int64_t> cld_partChangedInFile(const std::string& path, uint64_t fileSize,
                                             const std::vector<std::shared_ptr<CLDStorageCompletedPart>>& parts);

// The bytes a download asks for (its Range value): the object (none),
// "bytes=first-", "bytes=first-last" or the last `suffix` bytes
// ("bytes=-suffix"). Nothing for a range of another form (several ranges,
// or one that does not read).
struct CLDAskedRange {
    std::optional<uint64_t> first;
    std::optional<uint64_t> last;
    std::optional<uint64_t> suffix;
};
std::optional<CLDAskedRange> cld_askedRange(const std::string& range);

// The Range a resumed download asks for once `kept` of the bytes `range`
// asks for are in its file: the rest of them. Nothing when they cannot be
// continued (a range of another form, or one the kept bytes cover
// already): the download then starts over.
std::optional<std::string> cld_continuedRange(const std::string& range, uint64_t kept);

// Drops the first `count` bytes of the file at `path` (the kept bytes of a
// resumed download in front of a body sent whole), in place and through a
// buffer of its own size: never the file whole in memory.
bool cld_dropPrefix(const std::string& path, uint64_t count, platform::ErrorPtr* error);

// Whether a request failed without any answer of the service (the transport
// failed: the connection was lost, or none came): it may have been carried
// out all the same. A request its caller cancelled is not one.
bool cld_answerMissing(const platform::ErrorPtr& error);

// The status of the service's answer that came with an error; 0 when none
// came (the transport failed) or it is not known.
int64_t cld_answerStatus(const platform::ErrorPtr& error);
// Whether the service refused a completion for its parts (a part missing,
// out of order or too small): sending the same parts again cannot succeed.
bool cld_partsRefused(const platform::ErrorPtr& error);

// Whether the service answered that it failed to carry the request out (a
// 5xx, or an error document inside a 2xx): it may have, and may yet.
bool cld_serviceFailed(const platform::ErrorPtr& error);

// Whether the service refused the request before acting on it (a 4xx).
bool cld_serviceRefused(const platform::ErrorPtr& error);

// Whether the service answered that the multipart upload is not open (it was
// completed or aborted).
bool cld_uploadIsGone(const platform::ErrorPtr& error);

// The wait before try `attempt` + 1 after a lost answer, `waited` seconds
// after the first send: the first wait, doubling up to the longest, and the
// last one cut so that it ends at the limit; nothing once the limit is
// reached (see CLDStorageTransferManager.h).
std::optional<double> cld_lostAnswerWait(uint32_t attempt, double waited);
