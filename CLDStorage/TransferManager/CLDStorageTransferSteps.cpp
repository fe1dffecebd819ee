/*
 * Holds the decisions on which the steps of a transfer rest: what a finished task means for the
 * caller, whether the local file still matches the parts already sent, which bytes a download has
 * yet to fetch, and what an error tells of the service's answer. The functions keep no transfer
 * state; what they need comes in as arguments. The checks of part tags share partDigest, and the
 * tests for failed and refused requests both read the status through cld_answerStatus, so a change
 * to either helper reaches all of its callers.
 */
#include "CLDStorage/TransferManager/CLDStorageTransferSteps.h"

#include "CLDCore/Networking/CLDNetworkingErrors.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManager.h"
#include "CLDStorage/TransferManager/CLDStorageTransferManagerErrors.h"
#include "CLDStorage/TransferManager/CLDStorageTransferRequests.h"
#include "CLDStorage/Model/CLDStorageModel.h"
#include "platform/foundation/HexDigits.h"
#include "platform/http/URLError.h"
#include "platform/security/Digest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <regex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Value;

namespace {

// A cancellation can arrive in either of two domains, and both must count, or a paused transfer
// would surface as a plain failure. The error must not be null.
bool isCancellation(const platform::ErrorPtr& error) {
    return (error->domain() == platform::kURLErrorDomain && error->code() == platform::kURLErrorCancelled) ||
           (error->domain() == CLDNetworkingErrorDomain && error->code() == CLDNetworkingErrorCancelled);
}

// The MD5 a part's tag carries (the service tags a part with the MD5 of
// its bytes, quoted); nothing when the tag is no MD5.
std::optional<std::array<uint8_t, 16>> partDigest(const CLDStorageCompletedPart& part) {
    std::string tag = part.ETag.stringOr();
    // 34 characters are 32 hex digits and two quotes. A bare digest followed by "-2" is also 34
    // long, but has no quotes, stays uncut and is turned down by the next test.
    if (tag.size() == 34 && tag.front() == '"' && tag.back() == '"')
        tag = tag.substr(1, 32);
    if (tag.size() != 32)
        return std::nullopt;
    std::array<uint8_t, 16> digest{};
    for (size_t i = 0; i < 32; i += 2) {
        const int high = platform::hexDigitValue(tag[i]);
        const int low = platform::hexDigitValue(tag[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // Two digits make one byte: "9f" gives 9 * 16 + 15 = 159.
        digest[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    return digest;
}

} // namespace

Value cld_settleTransfer(const CLDTaskPtr& task, const std::atomic<int32_t>& state) {
    // A stopped request ends in a cancellation error whether it was paused or cancelled, so the
    // state decides: 2 gives the paused code, any other the cancelled one. Errors that are no
    // cancellation pass through unchanged, even while paused.
    const bool paused = state.load() == CLDStorageTransferManagerRequestStatePaused;
    if (const auto error = task->error()) {
        if (!isCancellation(error))
            return cld_failWith(error);
        return cld_failWith(platform::Error::make(CLDStorageTransferManagerErrorDomain,
                                                  paused ? CLDStorageTransferManagerErrorPaused
                                                         : CLDStorageTransferManagerErrorCancelled,
                                                  error->userInfo()));
    }
    // A task that raised or was cancelled without an error would otherwise reach the last line and
    // have its result taken for success.
    if (task->exception() || task->isCancelled()) {
        const std::string why = task->exception()
                                    ? "a step of the transfer raised: " + task->exception()->reason()
                                    : std::string("a step of the transfer was cancelled");
        return cld_failWith(
            platform::Error::make(CLDNetworkingErrorDomain, CLDNetworkingErrorInterrupted,
                                  Value::makeDictionary({{platform::kLocalizedDescriptionKey, why}})));
    }
    return task->result();
}

Value cld_managerGone() {
    return cld_failWith(cld_transferManagerError(CLDStorageTransferManagerErrorCancelled,
                                                 "The transfer manager of this transfer has gone away."));
}

// The tag expected for the whole object is the MD5 of the parts' binary digests joined together,
// then a dash and the part count: three parts give 48 bytes to digest and a tag ending in -3
// before the closing quote. The digests are joined in the order given, so the caller must pass the
// parts in part order. The result is empty when there are no parts or one has no MD5 tag.
std::string cld_multipartObjectTag(const std::vector<std::shared_ptr<CLDStorageCompletedPart>>& parts) {
    std::vector<uint8_t> digests;
    for (const auto& part : parts) {
        const auto digest = partDigest(*part);
        if (!digest)
            return {};
        digests.insert(digests.end(), digest->begin(), digest->end());
    }
    if (parts.empty())
        return {};
    return "\"" + platform::Digest::hex(platform::Digest::md5(digests)) + "-" + std::to_string(parts.size()) + "\"";
}

// Digests each part's stretch of the file again and compares it with the part's tag. Returns the
// number of the first mismatch in the order given, and reads no further.
std::optional<int64_t> cld_partChangedInFile(const std::string& path, uint64_t fileSize,
                                             const std::vector<std::shared_ptr<CLDStorageCompletedPart>>& parts) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // A file that cannot be opened or has another size is not read at all: the first part with an
    // MD5 tag is reported as changed.
    const bool sameSize = file >= 0 && ::fstat(file, &status) == 0 && static_cast<uint64_t>(status.st_size) == fileSize;
    std::optional<int64_t> changed;
    platform::Digest md5(platform::DigestAlgorithm::MD5);
    std::vector<uint8_t> buffer(1 << 16);
    for (const auto& part : parts) {
        const int64_t number = part->partNumber.integerValue();
        const auto digest = partDigest(*part);
        if (!digest)
            continue; // a tag that is no MD5 (an encrypted part's) tells nothing of the bytes
        // Parts count from 1, so part 3 starts at 2 * 5242880 = 10485760. Number 0 would wrap to a
        // huge offset; the test below catches it before the offset is used.
        const uint64_t offset = static_cast<uint64_t>(number - 1) * CLDStorageTransferManagerMinimumPartSize;
        if (!sameSize || number < 1 || offset >= fileSize) {
            changed = number;
            break;
        }
        // The last part may be shorter: in a file of 12000000 bytes, part 3 has 12000000 -
        // 10485760 = 1514240 bytes.
        uint64_t left = std::min<uint64_t>(CLDStorageTransferManagerMinimumPartSize, fileSize - offset);
        auto position = static_cast<off_t>(offset);
        while (left > 0) {
            const ssize_t count = ::pread(file, buffer.data(), std::min<uint64_t>(left, buffer.size()), position);
            if (count < 0 && errno == EINTR)
                continue;
            // A read error or an early end of the file leaves a remainder in left, which the
            // comparison below treats as a change.
            if (count <= 0)
                break;
            md5.update(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(count)));
            left -= static_cast<uint64_t>(count);
            position += count;
        }
        // One digest object serves all parts, so this relies on finish leaving it ready for the
        // next part.
        const auto read = md5.finish();
        if (left > 0 || !std::equal(read.begin(), read.end(), digest->begin(), digest->end())) {
            changed = number;
            break;
        }
    }
    if (file >= 0)
        ::close(file);
    return changed;
}

std::optional<CLDAskedRange> cld_askedRange(const std::string& range) {
    if (range.empty())
        return CLDAskedRange{0, std::nullopt, std::nullopt};
    // Never destroyed: downloads start on any thread until the process ends.
    static const auto& form = *new std::regex(R"(bytes=(\d{1,19})?-(\d{1,19})?)");
    std::smatch match;
    // "bytes=100-199", "bytes=100-" and "bytes=-500" are accepted; "bytes=-" and lists of ranges
    // are not. The limit of 19 digits keeps std::stoull from overflowing, as 19 nines still fit in
    // 64 bits.
    if (!std::regex_match(range, match, form) || (!match[1].matched && !match[2].matched))
        return std::nullopt;
    CLDAskedRange asked;
    // Either suffix or first is set. cld_continuedRange depends on this when it reads first after
    // ruling out a suffix.
    if (!match[1].matched) {
        asked.suffix = std::stoull(match[2]);
        return asked;
    }
    asked.first = std::stoull(match[1]);
    if (match[2].matched)
        asked.last = std::stoull(match[2]);
    return asked;
}

std::optional<std::string> cld_continuedRange(const std::string& range, uint64_t kept) {
    const auto asked = cld_askedRange(range);
    if (!asked)
        return std::nullopt;
    if (asked->suffix)
        return kept < *asked->suffix ? std::optional("bytes=-" + std::to_string(*asked->suffix - kept)) : std::nullopt;
    // With 40 bytes kept, "bytes=100-199" becomes "bytes=140-199". With 100 kept, from is 200,
    // past the last byte, and nothing is returned because nothing is left to fetch. An open range
    // has no known end, so it always yields a new range.
    const uint64_t from = *asked->first + kept;
    if (!asked->last)
        return "bytes=" + std::to_string(from) + "-";
    return from <= *asked->last ? std::optional("bytes=" + std::to_string(from) + "-" + std::to_string(*asked->last))
                                : std::nullopt;
}

bool cld_dropPrefix(const std::string& path, uint64_t count, platform::ErrorPtr* error) {
    // The rest moves forward a buffer at a time, and the file is cut to it:
    // the body was sent whole by the server, at whatever size it chose.
    const int file = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) {
        *error = platform::Error::fromErrno(errno, path);
        return false;
    }
    std::vector<uint8_t> buffer(1 << 20);
    // from stays exactly count bytes ahead of to, so a write never touches bytes still to be read.
    // Dropping 100 bytes of 1000 moves bytes 100 to 999 to 0 to 899 and cuts the file to 900. If
    // count reaches the file's end, the first read returns 0 and the file is emptied.
    auto from = static_cast<off_t>(count);
    off_t to = 0;
    int failure = 0;
    for (;;) {
        const ssize_t read = ::pread(file, buffer.data(), buffer.size(), from);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            failure = read < 0 ? errno : 0;
            break;
        }
        for (ssize_t written = 0; written < read && failure == 0;) {
            const ssize_t step = ::pwrite(file, buffer.data() + written, static_cast<size_t>(read - written), to + written);
            if (step < 0 && errno != EINTR)
                failure = errno;
            // An interrupted write returns -1 and counts as 0, so the same bytes are tried again;
            // a short write goes on from where it stopped.
            written += std::max<ssize_t>(step, 0);
        }
        if (failure != 0)
            break;
        from += read;
        to += read;
    }
    // The cut comes only after a complete move. After a failure the file may be partly moved, so
    // its content must not be used.
    if (failure == 0 && ::ftruncate(file, to) != 0)
        failure = errno;
    // The close error is kept only if nothing failed earlier, so the caller gets the first cause.
    if (::close(file) != 0 && failure == 0)
        failure = errno;
    if (failure != 0)
        *error = platform::Error::fromErrno(failure, path);
    return failure == 0;
}

// True when the request failed at the connection, which leaves open whether the service acted on
// it. A cancellation is left out, as it is no lost answer.
bool cld_answerMissing(const platform::ErrorPtr& error) {
    return error && error->domain() == platform::kURLErrorDomain && !isCancellation(error);
}

// Returns 0 when there is no error or it carries no numeric status; 0 lies outside the ranges
// tested below, so such an error counts as neither failed nor refused.
int64_t cld_answerStatus(const platform::ErrorPtr& error) {
    if (!error)
        return 0;
    for (const char* name : {"HTTPStatusCode", "statusCode"}) {
        const Value status = error->userInfoValue(name);
        if (status.isNumber())
            return status.integerValue();
    }
    return 0;
}

bool cld_serviceFailed(const platform::ErrorPtr& error) {
    const int64_t status = cld_answerStatus(error);
    // An error with a 2xx status counts as a failure too, since a service can answer 200 and still
    // report an error in the body. So 200 and 503 give true, 301 and 404 false.
    return status >= 500 || (status >= 200 && status < 300);
}

bool cld_serviceRefused(const platform::ErrorPtr& error) {
    const int64_t status = cld_answerStatus(error);
    return status >= 400 && status < 500;
}

bool cld_partsRefused(const platform::ErrorPtr& error) {
    // This test also turns away a null error, whose status is 0, before the error is read below.
    if (!cld_serviceRefused(error))
        return false;
    const Value code = error->userInfoValue("Code");
    const std::string name = code.isString() ? *code.asString() : std::string();
    return name == "InvalidPart" || name == "InvalidPartOrder" || name == "EntityTooSmall";
}

bool cld_uploadIsGone(const platform::ErrorPtr& error) {
    return error && error->domain() == CLDStorageErrorDomain && error->code() == CLDStorageErrorNoSuchUpload;
}

// Attempts count from 0: attempt 0 waits the first wait, attempt 3 eight times as long unless a
// cap is lower. waited is the total so far; cutting the wait to what is left keeps the sum within
// the limit, and no value means that the time is used up.
std::optional<double> cld_lostAnswerWait(uint32_t attempt, double waited) {
    const double left = CLDStorageTransferManagerLostAnswerWaitLimit - waited;
    if (left <= 0)
        return std::nullopt;
    double wait = CLDStorageTransferManagerFirstLostAnswerWait;
    // Doubling stops once the longest wait is reached, so a high attempt number costs no further
    // rounds.
    for (uint32_t n = 0; n < attempt && wait < CLDStorageTransferManagerLongestLostAnswerWait; ++n)
        wait *= 2;
    return std::min({wait, CLDStorageTransferManagerLongestLostAnswerWait, left});
}
