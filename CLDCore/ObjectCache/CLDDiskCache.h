#pragma once
// Keeps objects persistently, one keyed-archive file per key in a directory
// of its own (named from the identifier ".DiskCache" and the cache's name
// under the root path), bounded by total allocated size and by age. A file's
// modification date is the entry's last access. Removed files go to a
// process-wide trash directory that is emptied in the background.
//
// A key's file name is the key percent-encoded (letters, digits, "-", "_"
// and "~" stay; ".", ":", "/" never do). A key whose encoded name would be too
// long for the file system is stored under "@" and the SHA-256 of the key,
// with the key kept inside the file, so a new cache still finds it.
//
// Each file carries a checksum of what it holds: a damaged file (or one
// written before files carried one) reads as a miss and is removed, so a
// flipped bit never decodes into a different object.
//
// All file work and bookkeeping run on one serial queue shared by every disk
// cache of the process; callbacks run there too, so a blocking form must not
// be called from a callback or any other task on that queue. Tasks hold the
// cache weakly.

#include "CLDCore/ObjectCache/CLDCacheBlockSlots.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {
class DispatchQueue;
}

// Keeps the process alive for work that must finish (optional).
class CLDBackgroundTaskManager {
public:
    virtual ~CLDBackgroundTaskManager() = default;
    virtual uint64_t beginBackgroundTask() = 0;
    virtual void endBackgroundTask(uint64_t identifier) = 0;
};

class CLDDiskCache : public std::enable_shared_from_this<CLDDiskCache> {
public:
    using Ptr = std::shared_ptr<CLDDiskCache>;
    // (cache, key, object or nil, file URL or null).
    using ObjectBlock =
        std::function<void(const Ptr& cache, const std::string& key, const platform::Value& object,
                           const std::optional<platform::URL>& fileURL)>;
    using CacheBlock = std::function<void(const Ptr& cache)>;

    // Null for an empty name. The first uses the Caches directory as root.
    static Ptr create(const std::string& name);
    static Ptr create(const std::string& name, const std::string& rootPath);
    static const Ptr& sharedCache();

    const std::string& name() const { return name_; }
    const platform::URL& cacheURL() const { return cacheURL_; }
    // "<identifier>.<name>.<address>".
    std::string description() const;

    // Asynchronous forms; the callbacks run on the disk queue. A lookup
    // without a callback, or a store of nil, does nothing.
    void objectForKey(const std::string& key, ObjectBlock block);
    void fileURLForKey(const std::string& key, ObjectBlock block);
    // Calls back with a null URL when the object could not be written (or the key is empty).
    void setObject(const platform::Value& object, const std::string& key, ObjectBlock block);
    void removeObjectForKey(const std::string& key, ObjectBlock block);
    // Largest first / oldest access first, until the total is within the
    // bound; 0 empties the cache.
    void trimToSize(uint64_t bytes, CacheBlock block);
    void trimToSizeByDate(uint64_t bytes, CacheBlock block);
    // Entries last used before the date; nullopt does nothing, the distant past empties the cache.
    void trimToDate(const std::optional<platform::Date>& date, CacheBlock block);
    void removeAllObjects(CacheBlock block);
    // Every key, oldest access first, with its file URL (objects are not read).
    void enumerateObjects(ObjectBlock block, CacheBlock completion);

    // Blocking forms.
    platform::Value objectForKey(const std::string& key);
    std::optional<platform::URL> fileURLForKey(const std::string& key);
    // True when the object was written to its file.
    bool setObject(const platform::Value& object, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void trimToSize(uint64_t bytes);
    void trimToSizeByDate(uint64_t bytes);
    void trimToDate(const std::optional<platform::Date>& date);
    void removeAllObjects();
    void enumerateObjects(ObjectBlock block);

    // Total allocated size of the entry files.
    uint64_t byteCount() const { return byteCount_.load(); }
    // Limits (0: none); setting one posts a task that applies it.
    uint64_t byteLimit() const { return byteLimit_.load(); }
    void setByteLimit(uint64_t bytes);
    double ageLimit() const { return ageLimit_.load(); }
    void setAgeLimit(double seconds);

    enum class Slot { WillAdd, WillRemove, DidAdd, DidRemove };
    enum class CacheSlot { WillRemoveAll, DidRemoveAll };
    void setBlock(Slot slot, ObjectBlock block);
    void setBlock(CacheSlot slot, CacheBlock block);

    static const std::shared_ptr<platform::DispatchQueue>& sharedQueue();
    static const std::shared_ptr<platform::DispatchQueue>& sharedTrashQueue();
    static const std::string& sharedTrashPath();
    static bool moveItemToTrash(const std::string& path);
    static void emptyTrash();
    static void setBackgroundTaskManager(std::shared_ptr<CLDBackgroundTaskManager> manager);

    // The file name of a key (empty for the empty key) and the key of a file
    // name (nullopt when it is not an encoded key; hashed names are read
    // from their file).
    static std::string encodedString(const std::string& key);
    static std::optional<std::string> decodedString(const std::string& fileName);

private:
    struct Key {
        explicit Key() = default;
    };

public:
    CLDDiskCache(Key, std::string name, const std::string& rootPath);

private:
    class BackgroundTask;

    // Steps run on the disk queue.
    void createCacheDirectory();
    void initializeDiskProperties();
    std::optional<std::string> encodedFilePathForKey(const std::string& key) const;
    std::optional<std::string> keyForEncodedFilePath(const std::string& path) const;
    bool setFileModificationDate(const platform::Date& date, const std::string& path, const std::string& key);
    bool removeFileAndExecuteBlocksForKey(const std::string& key);
    void forget(const std::string& key);
    void trimDiskToSize(uint64_t bytes);
    void trimDiskToSizeByDate(uint64_t bytes);
    void trimDiskToDate(platform::Date date);
    void trimToAgeLimitRecursively();
    void clear();

    void post(std::function<void(const Ptr&)> task, bool background = false);
    ObjectBlock slot(Slot slot) const;
    CacheBlock slot(CacheSlot slot) const;

    const std::string name_;
    const std::string cachePath_;
    const platform::URL cacheURL_;
    std::map<std::string, platform::Date> dates_;
    std::map<std::string, uint64_t> sizes_;
    std::atomic<uint64_t> byteCount_{0};
    std::atomic<uint64_t> byteLimit_{0};
    std::atomic<double> ageLimit_{0};

    CLDCacheBlockSlots<Slot, ObjectBlock> objectSlots_;
    CLDCacheBlockSlots<CacheSlot, CacheBlock> cacheSlots_;
};
