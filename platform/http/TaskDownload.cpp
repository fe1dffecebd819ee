#include "platform/http/TaskDownload.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::http_detail {

namespace {

constexpr const char* kResumeDataMagic = "platform-http-resume 1";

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
    try {
        parsed.offset = std::stoll(offset);
    } catch (...) {
        return std::nullopt;
    }
    std::FILE* file = std::fopen(parsed.path.c_str(), "rb");
    if (!file) return std::nullopt;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fclose(file);
    if (parsed.offset <= 0 || size < parsed.offset) return std::nullopt;
    return parsed;
}

bool makeDownloadFile(DownloadState& download) {
    // A directory of this user's own (mode 0700): in a shared temporary
    // directory nobody else may swap or read a download before it is handed over.
    std::error_code error;
    const auto directory = std::filesystem::temp_directory_path(error) / ("platform-http-downloads-" + std::to_string(::geteuid()));
    ::mkdir(directory.c_str(), 0700);
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ((info.st_mode & 0777) != 0700 && ::chmod(directory.c_str(), 0700) != 0)) {
        return false;
    }
    std::string pattern = (directory / "download-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    ::close(fd);
    download.path = pattern;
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
