#include "platform/http/TaskDownload.h"

#include "platform/foundation/Mutex.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::http_detail {

namespace {

constexpr const char* kResumeDataMagic = "platform-http-resume 1";
constexpr const char* kFilePrefix = "download-";
// Names mkstemp may give that a finishing task still holds, tried in turn.
constexpr int kFileNameTries = 8;

struct ClaimedFiles {
    platform::Mutex mutex;
    std::set<std::string> names WT_GUARDED_BY(mutex);

    // Never destroyed: a completion on a delegate queue may let go of its
    // claim while the process exits.
    static ClaimedFiles& shared() {
        static auto* const claimed = new ClaimedFiles;
        return *claimed;
    }
};

// A directory of this user's own (mode 0700), made when missing: in a shared
// temporary directory nobody else may swap or read a download before it is
// handed over. Nothing when the directory there cannot be trusted.
std::optional<std::filesystem::path> ownDownloadDirectory() {
    std::error_code error;
    const auto directory = std::filesystem::temp_directory_path(error) / ("platform-http-downloads-" + std::to_string(::geteuid()));
    ::mkdir(directory.c_str(), 0700);
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0)) {
        return std::nullopt;
    }
    return directory;
}

// The size of a download file this user's tasks made, named by resume data;
// nothing for any other path. Resume data comes from outside (an app keeps
// it on disk), and the task that continues it writes into the file and
// removes it: it never names another file, nor a link to one.
std::optional<int64_t> ownDownloadFileSize(const std::string& path) {
    const std::filesystem::path file(path);
    const auto directory = ownDownloadDirectory();
    if (!directory || file.parent_path() != *directory || !file.filename().string().starts_with(kFilePrefix)) return std::nullopt;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return std::nullopt;
    return static_cast<int64_t>(info.st_size);
}

} // namespace

Data ResumeData::encoded() const {
    const std::string text = std::string(kResumeDataMagic) + "\n" + url + "\n" + path + "\n" + std::to_string(offset) + "\n" +
                             validator + "\n";
    return Data(text.begin(), text.end());
}

std::optional<ResumeData> ResumeData::parse(const Data& data) {
    if (data.size() > kMaxBytes) return std::nullopt;
    std::istringstream in(std::string(data.begin(), data.end()));
    std::string magic, offset;
    ResumeData parsed;
    if (!std::getline(in, magic) || magic != kResumeDataMagic || !std::getline(in, parsed.url) ||
        !std::getline(in, parsed.path) || !std::getline(in, offset) || !std::getline(in, parsed.validator)) {
        return std::nullopt;
    }
    // The fields go into a request line and header fields as they are.
    for (const std::string* field : {&parsed.url, &parsed.path, &parsed.validator}) {
        if (std::any_of(field->begin(), field->end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) return std::nullopt;
    }
    size_t parsedLength = 0;
    try {
        parsed.offset = std::stoll(offset, &parsedLength);
    } catch (...) {
        return std::nullopt;
    }
    if (parsedLength != offset.size()) return std::nullopt;
    const auto size = ownDownloadFileSize(parsed.path);
    if (!size || parsed.offset <= 0 || *size < parsed.offset) return std::nullopt;
    return parsed;
}

std::unique_ptr<DownloadFileClaim> DownloadFileClaim::take(const std::string& path) {
    std::string name = std::filesystem::path(path).lexically_normal().string();
    auto& claimed = ClaimedFiles::shared();
    platform::MutexLock lock(claimed.mutex);
    if (!claimed.names.insert(name).second) return nullptr;
    return std::unique_ptr<DownloadFileClaim>(new DownloadFileClaim(std::move(name)));
}

DownloadFileClaim::~DownloadFileClaim() {
    auto& claimed = ClaimedFiles::shared();
    platform::MutexLock lock(claimed.mutex);
    claimed.names.erase(path_);
}

bool makeDownloadFile(DownloadState& download) {
    const auto directory = ownDownloadDirectory();
    if (!directory) return false;
    for (int attempt = 0; attempt < kFileNameTries; ++attempt) {
        std::string pattern = (*directory / (std::string(kFilePrefix) + "XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return false;
        ::close(fd);
        // A finishing task may still hold the name, its file handed over a
        // moment ago: the file made here is its to remove, not ours to use.
        auto claim = DownloadFileClaim::take(pattern);
        if (!claim) continue;
        download.path = pattern;
        download.claim = std::move(claim);
        return true;
    }
    return false;
}

bool claimContinuedFile(DownloadState& download) {
    auto claim = DownloadFileClaim::take(download.path);
    const auto size = claim ? ownDownloadFileSize(download.path) : std::nullopt;
    if (!size || *size < download.offset) {
        download.path.clear();
        return false;
    }
    download.claim = std::move(claim);
    return true;
}

void askForTheRest(const DownloadState& download, HTTPHeaders& headers) {
    if (download.offset <= 0) return;
    headers.set("Range", "bytes=" + std::to_string(download.offset) + "-");
    headers.set("If-Range", download.validator);
}

void startOver(DownloadState& download) {
    download.offset = 0;
    download.validator.clear();
}

std::optional<Data> resumeDataOnCancel(DownloadState& download, const std::string& url,
                                       const std::shared_ptr<const HTTPURLResponse>& response, int64_t received) {
    if (!response || received <= 0 || download.path.empty()) return std::nullopt;
    const int status = response->statusCode();
    if ((status != 200 && status != 206) || response->valueForHTTPHeaderField("Content-Encoding")) return std::nullopt;
    auto validator = response->valueForHTTPHeaderField("ETag");
    if (!validator) validator = response->valueForHTTPHeaderField("Last-Modified");
    if (!validator) return std::nullopt;
    download.keepFile = true;
    return ResumeData{url, download.path, received, *validator}.encoded();
}

} // namespace platform::http_detail
