#include "TagManager/Loading/TAGResourceStorage.h"

#include "TagManager/Loading/TAGPreviewManager.h"
#include "TagManager/Loading/TAGSerialization.h"
#include "TagManager/Util/TAGAsyncUtil.h"
#include "TagManager/Util/TAGLog.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/PropertyList.h"

#include "resourcewithmetadata.pb.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The whole file, read into a string of its size.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::string data(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(data.data(), size)) return std::nullopt;
    return data;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += size_t(written);
    }
    return true;
}

// A flock held on a file for as long as this lives (none when the fd is -1).
class FileLock {
public:
    FileLock(int fd, int operation) : fd_(fd), held_(fd >= 0 && ::flock(fd, operation) == 0) {}
    ~FileLock() {
        if (held_) ::flock(fd_, LOCK_UN);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_;
};

// Whether the open file is still the one the directory names, so a lock
// taken on it speaks for the name.
bool namesOpenFile(int fd, const std::filesystem::path& name) {
    struct stat open {}, named {};
    return ::fstat(fd, &open) == 0 && ::lstat(name.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

// Removes the container's temporary copies whose lock can be taken: a writer
// holds its copy's lock from the moment the copy is named until it is renamed
// or removed, so a copy nobody holds was left by a save that never finished,
// whatever process it ran in (a process id is no proof: one that ended may
// come back with the same number).
void removeAbandonedCopies(const std::filesystem::path& saved) {
    const std::string prefix = saved.filename().string() + ".tmp-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(saved.parent_path(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            // A link is never a copy being written.
            if (errno == ELOOP) ::unlink(entry.path().c_str());
            continue;
        }
        const FileLock lock(fd, LOCK_EX | LOCK_NB);
        if (lock.held() && namesOpenFile(fd, entry.path())) ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

// Clears the container's abandoned copies under the directory's lock (a save
// of another process may be making its copy meanwhile). Never waits: while
// a save holds the directory, that save clears them.
void clearAbandonedCopies(const std::filesystem::path& saved) {
    const int directory = ::open(saved.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return;
    {
        const FileLock directoryLock(directory, LOCK_EX | LOCK_NB);
        if (directoryLock.held()) removeAbandonedCopies(saved);
    }
    ::close(directory);
}

// Clears the container's abandoned copies and makes a new one, locked, into
// `temporary`; -1 when it cannot be made. The directory's own lock, held
// across both, keeps another save's clearing from taking a new copy in the
// moment between its creation and its lock.
int createLockedTemporary(const std::filesystem::path& saved, std::string& temporary) {
    const int directory = ::open(saved.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return -1;
    int fd = -1;
    {
        const FileLock directoryLock(directory, LOCK_EX);
        if (directoryLock.held()) {
            removeAbandonedCopies(saved);
            temporary = saved.string() + ".tmp-XXXXXX";
            fd = ::mkostemp(temporary.data(), O_CLOEXEC);
            // Never unlocked by hand: closing the copy (or the process ending) lets it go.
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                ::unlink(temporary.c_str());
                ::close(fd);
                fd = -1;
            }
        }
    }
    ::close(directory);
    return fd;
}

} // namespace

std::shared_ptr<TAGResourceStorageImpl> TAGResourceStorageImpl::create(std::string containerId) {
    return std::shared_ptr<TAGResourceStorageImpl>(new TAGResourceStorageImpl(std::move(containerId)));
}

void TAGResourceStorageImpl::setLoadCallback(std::shared_ptr<TAGLoadCallback> callback) {
    platform::MutexLock guard(lock_);
    loadCallback_ = std::move(callback);
}

std::shared_ptr<TAGLoadCallback> TAGResourceStorageImpl::loadCallback() const {
    platform::MutexLock guard(lock_);
    return loadCallback_;
}

std::string TAGResourceStorageImpl::dataPath() {
    const std::string library = platform::Directories::library();
    if (library.empty()) return {};
    const std::string path = library + "/Application Support/TagKit/TagManager";
    platform::ErrorPtr error;
    if (!platform::FileManager::createDirectory(path, true, &error, 0700)) {
        TAGLog::error("Create directory error: " + (error ? error->description() : std::string()));
        return {};
    }
    return path;
}

std::string TAGResourceStorageImpl::resourceFilename() const {
    const std::string directory = dataPath();
    return directory.empty() ? std::string() : directory + "/resource_" + containerId_;
}

TAGTypeOrFailure TAGResourceStorageImpl::loadResourceFromDisk() {
    // The container hears every refresh event on the main thread: the start is
    // posted there ahead of the result block, so it is still heard first.
    if (auto callback = loadCallback()) platform::DispatchQueue::main()->async([callback] { callback->startLoad(); });
    if (TAGPreviewManager::instance().isPreviewingContainer(containerId_)) return {nullptr, kTAGLoadFailureNotAvailable};
    const std::string path = resourceFilename();
    // A cache directory that cannot be made is an I/O failure the container hears of.
    if (path.empty()) return {nullptr, kTAGLoadFailureIOError};
    // A copy a save left half written when its process ended goes at the start, not at the next save.
    clearAbandonedCopies(path);
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaximumSavedBytes) {
        TAGLog::warning("Resource on disk is larger than " + std::to_string(kMaximumSavedBytes) +
                        " bytes (" + std::to_string(size) + "); not read.");
        return {nullptr, kTAGLoadFailureIOError};
    }
    const std::optional<std::string> data = error ? std::nullopt : readFile(path);
    if (!data) {
        TAGLog::debug("Resource not on disk");
        return {nullptr, kTAGLoadFailureNotAvailable};
    }
    auto record = std::make_shared<tagp::TAGPRecordWithEncodedResource>();
    if (!record->ParsePartialFromString(*data) || !record->IsInitialized()) {
        TAGLog::warning("Resource from disk not initialized.");
        return {nullptr, kTAGLoadFailureIOError};
    }
    return {record, 0};
}

void TAGResourceStorageImpl::loadResourceFromDiskInBackground() {
    auto self = shared_from_this();
    TAGAsyncUtil::invokeAsync<TAGTypeOrFailure>([self] { return self->loadResourceFromDisk(); },
                                                [self](TAGTypeOrFailure result) {
                                                    auto callback = self->loadCallback();
                                                    if (!callback) return;
                                                    if (result.type) callback->onSuccess(*result.type);
                                                    else callback->onFailure(result.failure);
                                                });
}

bool TAGResourceStorageImpl::saveResourceToDisk(const std::string& record) {
    const std::string path = resourceFilename();
    if (path.empty()) return false;
    std::string temporary;
    // The copy is the user's data, readable by the user only whatever the umask (as every other file here).
    const int fd = createLockedTemporary(path, temporary);
    bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 && writeAll(fd, record);
    // Renamed while still locked, so no clearing sees a finished copy as abandoned.
    written = written && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (fd >= 0) written = ::close(fd) == 0 && written;
    if (!written) {
        TAGLog::warning("Error writing resource to disk. Removing resource from disk.");
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        std::filesystem::remove(path, ignored);
    }
    return written;
}

void TAGResourceStorageImpl::saveResourceToDiskInBackground(std::string record, std::function<void(bool)> resultBlock) {
    auto self = shared_from_this();
    auto bytes = std::make_shared<const std::string>(std::move(record));
    TAGAsyncUtil::invokeAsync<bool>([self, bytes] { return self->saveResourceToDisk(*bytes); }, std::move(resultBlock));
}

std::string TAGResourceStorageImpl::encodeRecord(int64_t timeStamp,
                                                 const tagp::TAGPSupplementedResource& withoutResource,
                                                 const std::string& resource) {
    tagp::TAGPResourceWithMetadata record;
    record.set_time_stamp(timeStamp);
    record.mutable_resource();
    *record.mutable_supplemented_resource() = withoutResource;
    record.mutable_supplemented_resource()->clear_resource();
    std::string out = record.SerializeAsString();
    // The container follows as a second piece of the supplemented resource.
    tagp::TAGPRecordResourcePiece piece;
    piece.mutable_supplemented_resource()->set_resource(resource);
    piece.AppendToString(&out);
    return out;
}

std::shared_ptr<tagp::TAGPResource> TAGResourceStorageImpl::loadResourceFromContainerFile(const std::string& name) {
    const std::optional<std::string> path = platform::Bundle::main().pathForResource(name, "");
    if (!path || std::filesystem::is_directory(*path)) {
        TAGLog::warning("Cannot find binary resource file '" + name + "'.");
        return nullptr;
    }
    TAGLog::verbose("Loading default container from " + name);
    const std::optional<std::string> data = readFile(*path);
    auto resource = std::make_shared<tagp::TAGPResource>();
    if (!data || !resource->ParsePartialFromString(*data) || !resource->IsInitialized()) {
        TAGLog::warning("Resource from container not initialized.");
        return nullptr;
    }
    return resource;
}

TAGExpandedResourcePtr TAGResourceStorageImpl::loadExpandedResourceFromPlistFile(const std::string& name) {
    const std::optional<std::string> path = platform::Bundle::main().pathForResource(name, "plist");
    if (!path) {
        TAGLog::warning("Cannot find resource file '" + name + ".plist'.");
        return nullptr;
    }
    TAGLog::verbose("loading default container from " + name + ".plist");
    try {
        const std::optional<std::string> data = readFile(*path);
        if (!data) return nullptr;
        return TAGSerialization::expandedResourceFromDeserializedObject(
            platform::PropertyList::read(platform::dataFromString(*data)));
    } catch (const std::exception& exception) {
        TAGLog::warning(std::string("Error reading resource from plist file: ") + exception.what());
        return nullptr;
    }
}

TAGExpandedResourcePtr TAGResourceStorageImpl::loadExpandedResourceFromJsonFile(const std::string& name) {
    const std::optional<std::string> path = platform::Bundle::main().pathForResource(name, "json");
    if (!path) {
        TAGLog::warning("Cannot find resource file '" + name + ".json'.");
        return nullptr;
    }
    TAGLog::verbose("loading default container from " + name + ".json");
    try {
        const std::optional<std::string> data = readFile(*path);
        if (!data) return nullptr;
        return TAGSerialization::expandResourceFromData(platform::dataFromString(*data));
    } catch (const std::exception& exception) {
        TAGLog::warning(std::string("Error reading resource from json file: ") + exception.what());
        return nullptr;
    }
}
