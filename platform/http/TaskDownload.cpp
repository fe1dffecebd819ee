#include "platform/http/TaskDownload.h"

#include "platform/foundation/Mutex.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::http_detail {

namespace {

constexpr const char* kResumeDataMagic = "platform-http-resume 1";
constexpr const char* kFilePrefix = "download-";
// Names tried in turn for a new file: one a finishing task still holds, or
// a file kept for resume data has, is passed over.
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

// Random enough that a name a file already has is as good as never drawn.
std::string randomDownloadFileName() {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = kFilePrefix;
    for (int i = 0; i < 12; ++i) name += kLetters[::arc4random_uniform(sizeof kLetters - 1)];
    return name;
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

bool makeDownloadFile(DownloadState& download) { return makeDownloadFile(download, randomDownloadFileName); }

bool makeDownloadFile(DownloadState& download, const std::function<std::string()>& nextName) {
    const auto directory = ownDownloadDirectory();
    if (!directory) return false;
    for (int attempt = 0; attempt < kFileNameTries; ++attempt) {
        const std::string path = (*directory / nextName()).string();
        // The name is claimed before the file is made: a finishing task may
        // still hold it, its file handed over a moment ago, and removes its
        // name's file before it lets go. A file made first would be nobody's
        // (the holder may remove it, and removing it ourselves could remove
        // the file of a download given the name since).
        auto claim = DownloadFileClaim::take(path);
        if (!claim) continue;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue; // a file kept for resume data: not ours
            return false;
        }
        ::close(fd);
        download.path = path;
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

std::optional<Data> resumeDataOnCancel(DownloadState& download, const URLRequest& request,
                                       const std::shared_ptr<const HTTPURLResponse>& response, int64_t received) {
    if (!response || received <= 0 || download.path.empty() || request.valueForHTTPHeaderField("Range")) return std::nullopt;
    const int status = response->statusCode();
    if ((status != 200 && status != 206) || response->valueForHTTPHeaderField("Content-Encoding")) return std::nullopt;
    auto validator = response->valueForHTTPHeaderField("ETag");
    if (!validator) validator = response->valueForHTTPHeaderField("Last-Modified");
    if (!validator) return std::nullopt;
    download.keepFile = true;
    return ResumeData{request.url(), download.path, received, *validator}.encoded();
}

} // namespace platform::http_detail
