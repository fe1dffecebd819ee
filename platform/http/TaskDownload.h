#pragma once
// A download task's file, and continuing a download another task began.
//
// The file is made in a directory of the user's own when the first exchange
// starts; the task's completion hands it to the delegate and removes it,
// unless resume data was made for it (the task that continues it then owns
// it). Resume data names the URL, the file, the bytes of it kept and their
// validator (ETag or Last-Modified); a task continuing from it asks for the
// rest with a range the validator conditions, and starts over when the
// server answers with a range that does not continue the file.
//
// DownloadState lives in the task's runtime, under the task's lock.
// Internal to platform/http.

#include "platform/foundation/Data.h"
#include "platform/http/HTTPHeaders.h"
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::http_detail {

// While a claim lives, the download file of its name is its holder's alone:
// no other task writes into it, continues it or removes it. Two tasks
// continued from the same resume data would otherwise both append to one
// file. A claim is let go once its holder is done with the file: the task's
// completion has handed it over and removed it, or the file was kept for
// resume data (for the task that continues it).
class DownloadFileClaim {
public:
    // Nothing when another task holds the file of that name.
    static std::unique_ptr<DownloadFileClaim> take(const std::string& path);
    ~DownloadFileClaim();
    DownloadFileClaim(const DownloadFileClaim&) = delete;
    DownloadFileClaim& operator=(const DownloadFileClaim&) = delete;

private:
    explicit DownloadFileClaim(std::string path) : path_(std::move(path)) {}
    const std::string path_;
};

struct DownloadState {
    std::string path;               // the temporary file
    std::shared_ptr<DownloadFileClaim> claim; // held while this task owns the file
    bool keepFile = false;          // kept for resume data
    int64_t offset = 0;             // bytes of the file a continued download keeps
    std::string validator;          // their ETag or Last-Modified
    bool invalidResumeData = false; // the task fails before sending
};

struct ResumeData {
    // Resume data past this size is not ours.
    static constexpr size_t kMaxBytes = 64 * 1024;

    std::string url;
    std::string path;
    int64_t offset = 0;
    std::string validator;

    Data encoded() const;
    // Nothing when the data is malformed, names a file other than one of
    // this user's download files, or its file no longer holds the bytes it names.
    static std::optional<ResumeData> parse(const Data& data);
};

// Makes the task's file, and claims it; false when it cannot be made, or
// when none of the 8 names it tries is free.
bool makeDownloadFile(DownloadState& download);
// The same, trying the file names (in the download directory) `nextName`
// gives in place of random ones.
bool makeDownloadFile(DownloadState& download, const std::function<std::string()>& nextName);

// Claims the file a continued download names, which must still hold the
// bytes it keeps; false when another task holds it or it no longer does
// (the task that had it finished and handed it over). The task then lets go
// of the name: it is not its own to remove.
bool claimContinuedFile(DownloadState& download);

// The task is continuing a download: the range it asks for, on the condition of the validator.
void askForTheRest(const DownloadState& download, HTTPHeaders& headers);

// The server does not continue the kept part: the next exchange loads it all.
void startOver(DownloadState& download);

// Resume data for a download of `request` cancelled after `received` bytes
// of `response`, when the server allows continuing it; the file is then
// kept for it, and the caller lets go of the claim once the transfer writing
// into it is cancelled. None for a request that asked for a range of its
// own: resume data names the URL alone, and its continuation would ask for
// the rest of the whole resource, not of the range.
std::optional<Data> resumeDataOnCancel(DownloadState& download, const URLRequest& request,
                                       const std::shared_ptr<const HTTPURLResponse>& response, int64_t received);

} // namespace platform::http_detail
