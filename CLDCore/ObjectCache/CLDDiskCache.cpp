/*
 * Stores one archived value per file in a directory of its own and evicts entries by size, age or
 * last use. The file's modification date doubles as its last-access date, so the order of use
 * outlives the process. Operations are posted to one serial queue, where the helpers read and
 * change the in-memory dates, sizes and byte total without further locking. Removal renames a file
 * into a trash directory, which a second, background queue empties. The blocking overloads post
 * the same work and wait for its callback, so they must be called from outside the disk queue.
 */
#include "CLDCore/ObjectCache/CLDDiskCache.h"
#include "platform/foundation/Mutex.h"
#include "CLDCore/ObjectCache/CLDCacheTrimming.h"
#include "CLDCore/ObjectCache/CLDWaitForCompletion.h"

#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/security/Checksum.h"
#include "platform/security/Digest.h"

#include <algorithm>
#include <cstdio>

using platform::Date;
using platform::FileManager;
using platform::URL;
using platform::Value;

namespace {

// Part of the cache directory's name on disk: with another value, existing entries would no longer
// be found.
constexpr const char* kDiskCacheIdentifier = "com.walkietalkie.cloud.DiskCache";
// Encoded names longer than this are hashed: the file system allows 255
// bytes, and the atomic write needs room for its temporary name beside it.
constexpr size_t kMaximumFileNameLength = 200;
// Not among the characters left bare in encoded names, so a key that itself begins with "@" is
// escaped and cannot be mistaken for a hash.
constexpr char kHashedNamePrefix = '@';
// An entry file is the keyed archive behind a header: "WTDC", the format's
// version and the CRC-32 of the archive (both u32, little-endian). A file
// whose header or checksum does not hold (damaged, cut short, or written
// before entries carried a checksum) reads as a miss and is dropped.
constexpr uint8_t kEntryMagic[4] = {'W', 'T', 'D', 'C'};
// Raising this turns entries already on disk into misses, since unseal accepts this one value.
constexpr uint32_t kEntryVersion = 1;
// Magic at bytes 0 to 3, version at 4 to 7, checksum at 8 to 11; the archive starts at byte 12.
constexpr size_t kEntryHeaderBytes = 12;
// Fields of the archive of an entry stored under a hashed name.
constexpr const char* kEntryKeyField = "CLDDiskCacheKey";
// Both field names are stored in files. If one changes, entries under hashed names written earlier
// lose their key or their object.
constexpr const char* kEntryObjectField = "CLDDiskCacheObject";

// Steps that log a file-system failure, numbered for the log line.
enum FailureStep : int {
    kCreatingTrash = 190,
    kMovingToTrash = 206,
    kListingTrash = 220,
    kDeletingTrashItem = 225,
    kCreatingCacheDirectory = 244,
    kListingCacheDirectory = 259,
    kReadingAttributes = 266,
    kSettingDate = 293,
    kDeletingUndecodableFile = 423,
    kWritingFile = 480,
    kReadingSizeAfterWrite = 489,
};

void logFailure(FailureStep step, const platform::ErrorPtr& error) {
    platform::Log::writeFormat("%s (%d) ERROR: %s", CLDSourceFileName(__FILE__), static_cast<int>(step),
                               error ? error->localizedDescription().c_str() : "unknown error");
}

std::string lastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The result has a fixed length whatever the key: the prefix and 64 hexadecimal digits, 65
// characters.
std::string hashedName(const std::string& key) {
    return std::string(1, kHashedNamePrefix) +
           platform::hexString(
               platform::Digest::sha256(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size())));
}

const platform::CharacterSet& fileNameCharacters() {
    // Never destroyed: read on any thread until the process ends.
    static const auto* allowed = new platform::CharacterSet(platform::CharacterSet::alphanumeric().adding("-_~"));
    // Dots and slashes are outside the set and get escaped, so a key such as "../a" stays a plain
    // file name inside the cache directory.
    return *allowed;
}

platform::Mutex& managerLock() {
    static platform::Mutex lock;
    return lock;
}
std::shared_ptr<CLDBackgroundTaskManager>& manager() WT_REQUIRES(managerLock()) {
    static auto* current = new std::shared_ptr<CLDBackgroundTaskManager>; // disk work may run at exit
    return *current;
}

// Writes the lowest byte first whatever the machine's own order: 1 becomes the bytes 1, 0, 0, 0.
void putLittleEndian(uint8_t* out, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getLittleEndian(const uint8_t* in) {
    uint32_t value = 0;
    // The cast comes before the shift because a byte would otherwise be promoted to a signed int,
    // and a top byte of 128 or more shifted by 24 would not fit it.
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// Puts the header in front of an archive.
void seal(platform::Data& archive) {
    uint8_t header[kEntryHeaderBytes];
    std::copy(std::begin(kEntryMagic), std::end(kEntryMagic), header);
    putLittleEndian(header + 4, kEntryVersion);
    // Taken before the insertion below, so that the checksum covers the archive without the
    // header; unseal skips the same 12 bytes when it compares.
    putLittleEndian(header + 8, platform::crc32Of(archive));
    archive.insert(archive.begin(), std::begin(header), std::end(header));
}

// Checks the header and takes it off, leaving the archive; false when the
// file is not a whole entry of this format.
bool unseal(platform::Data& file) {
    // The length test comes first: it keeps the reads at offsets 4 and 8 and the subspan inside
    // the buffer for a file shorter than 12 bytes.
    if (file.size() < kEntryHeaderBytes || !std::equal(std::begin(kEntryMagic), std::end(kEntryMagic), file.begin()) ||
        getLittleEndian(file.data() + 4) != kEntryVersion ||
        getLittleEndian(file.data() + 8) != platform::crc32Of(std::span(file).subspan(kEntryHeaderBytes)))
        return false;
    file.erase(file.begin(), file.begin() + kEntryHeaderBytes);
    return true;
}

// Reads an entry file: the object, and for a hashed name the key it holds.
struct Entry {
    Value object;
    std::string key;
};
// The caller tells from the file name whether the entry is hashed. A failed header or checksum
// gives nullopt without setting an error, so an empty error does not mean success.
std::optional<Entry> readEntry(const std::string& path, bool hashed, platform::ErrorPtr* error) {
    auto data = FileManager::contents(path, error);
    if (!data || !unseal(*data))
        return std::nullopt;
    Value root = platform::KeyedDecoder::unarchive(*data, error);
    if (root.isNil())
        return std::nullopt;
    // The key stays empty here because the file name itself decodes to it.
    if (!hashed)
        return Entry{root, {}};
    if (!root.isDictionary() || !root.get(kEntryKeyField).isString())
        return std::nullopt;
    return Entry{root.get(kEntryObjectField), root.get(kEntryKeyField).stringOr()};
}

} // namespace

// Brackets work that should finish even when the application is sent to the background.
class CLDDiskCache::BackgroundTask {
public:
    BackgroundTask() {
        platform::MutexLock guard(managerLock());
        // Keeps its own reference, so that the identifier is given back to the manager that issued
        // it even if setBackgroundTaskManager puts in another one meanwhile.
        manager_ = manager();
        if (manager_)
            identifier_ = manager_->beginBackgroundTask();
    }
    ~BackgroundTask() {
        if (manager_)
            manager_->endBackgroundTask(identifier_);
    }

private:
    std::shared_ptr<CLDBackgroundTaskManager> manager_;
    uint64_t identifier_ = 0;
};

// The path is built from name_ and the URL from the path. Members are initialized in the order the
// class declares them, so that order has to stay name, path, URL.
CLDDiskCache::CLDDiskCache(Key, std::string name, const std::string& rootPath)
    // The name is encoded as keys are, so that no name reaches outside the root.
    : name_(std::move(name)), cachePath_(rootPath + "/" + kDiskCacheIdentifier + "." + encodedString(name_)),
      cacheURL_(URL::fileURL(cachePath_, true)) {}

CLDDiskCache::Ptr CLDDiskCache::create(const std::string& name) {
    return create(name, platform::Directories::caches());
}

CLDDiskCache::Ptr CLDDiskCache::create(const std::string& name, const std::string& rootPath) {
    if (name.empty())
        return nullptr;
    auto cache = std::make_shared<CLDDiskCache>(Key(), name, rootPath);
    // Posted here and not from the constructor, because weak_from_this yields nothing until a
    // shared_ptr owns the object. As the queue is serial, the directory exists and the records are
    // loaded before operations the caller posts afterwards run.
    cache->post([](const Ptr& self) {
        self->createCacheDirectory();
        self->initializeDiskProperties();
    });
    return cache;
}

const CLDDiskCache::Ptr& CLDDiskCache::sharedCache() {
    static const Ptr* shared = new Ptr(create("DiskCacheShared")); // lives for the whole process
    return *shared;
}

std::string CLDDiskCache::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return std::string(kDiskCacheIdentifier) + "." + name_ + "." + address;
}

// One queue serves the caches of the whole process, so a slow callback of one cache holds up the
// others too.
const std::shared_ptr<platform::DispatchQueue>& CLDDiskCache::sharedQueue() {
    // Queues live for the whole process: work may still be queued at exit.
    static const auto* queue = new std::shared_ptr(platform::DispatchQueue::createSerial(kDiskCacheIdentifier));
    return *queue;
}

// Deleting happens apart from the disk queue, so a large trash does not delay reads and writes.
const std::shared_ptr<platform::DispatchQueue>& CLDDiskCache::sharedTrashQueue() {
    static const auto* queue = new std::shared_ptr(platform::DispatchQueue::createSerial(
        std::string(kDiskCacheIdentifier) + ".trash",
        platform::DispatchQueue::global(platform::DispatchPriority::Background)));
    return *queue;
}

const std::string& CLDDiskCache::sharedTrashPath() {
    // Lives for the whole process, like the queue that empties it.
    static const std::string* path = [] {
        auto* trash = new std::string(platform::Directories::temporary() + "/" + kDiskCacheIdentifier);
        platform::ErrorPtr error;
        // Tried once per process. On failure the path is returned all the same, and the later
        // moves into it fail and are logged one by one.
        if (!FileManager::createDirectory(*trash, true, &error))
            logFailure(kCreatingTrash, error);
        return trash;
    }();
    return *path;
}

void CLDDiskCache::setBackgroundTaskManager(std::shared_ptr<CLDBackgroundTaskManager> taskManager) {
    platform::MutexLock guard(managerLock());
    manager() = std::move(taskManager);
}

// False means either that nothing was there or that the move failed; clear treats both alike and
// reads the directory again.
bool CLDDiskCache::moveItemToTrash(const std::string& path) {
    if (!FileManager::fileExists(path))
        return false;
    platform::ErrorPtr error;
    // A fresh name for each move lets the same key be removed again while its earlier file still
    // waits in the trash.
    const std::string destination = sharedTrashPath() + "/" + platform::ProcessInfo::globallyUniqueString();
    if (!FileManager::moveItem(path, destination, &error)) {
        logFailure(kMovingToTrash, error);
        return false;
    }
    return true;
}

void CLDDiskCache::emptyTrash() {
    // Created before the work is queued, so that the background time also covers the wait for the
    // trash queue.
    auto task = std::make_shared<BackgroundTask>();
    sharedTrashQueue()->async([task]() mutable {
        platform::ErrorPtr error;
        if (auto items = FileManager::contentsOfDirectory(sharedTrashPath(), false, &error)) {
            for (const auto& item : *items) {
                // An item that cannot be deleted is logged and left behind; the next call lists
                // the whole trash again and so retries it.
                if (!FileManager::removeItem(sharedTrashPath() + "/" + item, &error))
                    logFailure(kDeletingTrashItem, error);
            }
        } else {
            logFailure(kListingTrash, error);
        }
        task.reset(); // the background task ends with the work, not whenever the block is released
    });
}

std::string CLDDiskCache::encodedString(const std::string& key) {
    return platform::percentEncode(key, fileNameCharacters());
}

// Accepts a name only if encoding the result gives the same name back. A stray file "a.b" decodes
// to "a.b", but that key would be stored with its dot escaped, so the file is not taken for an
// entry.
std::optional<std::string> CLDDiskCache::decodedString(const std::string& fileName) {
    // A hash cannot be turned back into its key; keyForEncodedFilePath reads such a key out of the
    // file.
    if (fileName.empty() || fileName[0] == kHashedNamePrefix)
        return std::nullopt;
    // Keys are byte strings: one that is not UTF-8 comes back from its file name all the same.
    auto key = platform::percentDecodeBytes(fileName, platform::MalformedEscape::Reject);
    // Only names this cache writes count: anything else in the directory
    // would be an entry no key could reach.
    if (!key || encodedString(*key) != fileName)
        return std::nullopt;
    return key;
}

std::optional<std::string> CLDDiskCache::encodedFilePathForKey(const std::string& key) const {
    // An empty name would make the path the cache directory itself, and removing that "entry"
    // would then take the whole cache.
    if (key.empty())
        return std::nullopt;
    std::string name = encodedString(key);
    // The encoded length counts, not the key's. An escaped byte takes three characters, so 66
    // slashes give 198 and keep their encoded name, while 67 give 201 and are hashed.
    if (name.size() > kMaximumFileNameLength)
        name = hashedName(key);
    return cachePath_ + "/" + name;
}

std::optional<std::string> CLDDiskCache::keyForEncodedFilePath(const std::string& path) const {
    const std::string name = lastComponent(path);
    if (name.empty() || name[0] != kHashedNamePrefix)
        return decodedString(name);
    // Costs a read of the whole file, so loading the records takes longer with many long keys.
    auto entry = readEntry(path, true, nullptr);
    // A file that was copied or renamed to another hashed name is refused, because the key inside
    // no longer hashes to the name it has.
    if (!entry || hashedName(entry->key) != name)
        return std::nullopt;
    return entry->key;
}

// Holds the cache weakly: if its last owner lets go before the task's turn, the task is skipped
// and its callback is not called. Tasks of one caller run in the order they were posted.
void CLDDiskCache::post(std::function<void(const Ptr&)> task, bool background) {
    // Made on the calling thread, so that the wait in the queue is covered as well as the work.
    auto guard = background ? std::make_shared<BackgroundTask>() : nullptr;
    sharedQueue()->async([weak = weak_from_this(), task = std::move(task), guard]() mutable {
        if (auto self = weak.lock())
            task(self);
        guard.reset();
    });
}

CLDDiskCache::ObjectBlock CLDDiskCache::slot(Slot which) const { return objectSlots_.get(which); }

CLDDiskCache::CacheBlock CLDDiskCache::slot(CacheSlot which) const { return cacheSlots_.get(which); }

void CLDDiskCache::setBlock(Slot which, ObjectBlock block) { objectSlots_.set(which, std::move(block)); }

void CLDDiskCache::setBlock(CacheSlot which, CacheBlock block) { cacheSlots_.set(which, std::move(block)); }

void CLDDiskCache::createCacheDirectory() {
    platform::ErrorPtr error;
    if (!FileManager::createDirectory(cachePath_, true, &error))
        logFailure(kCreatingCacheDirectory, error);
}

// Rebuilds the records from the directory, both at creation and after a clear that could not move
// the directory away.
void CLDDiskCache::initializeDiskProperties() {
    platform::ErrorPtr error;
    auto names = FileManager::contentsOfDirectory(cachePath_, true, &error);
    if (!names) {
        logFailure(kListingCacheDirectory, error);
        return;
    }
    // Cleared only once the listing has succeeded; a failed listing leaves the old records as they
    // were.
    dates_.clear();
    sizes_.clear();
    uint64_t total = 0;
    for (const auto& name : *names) {
        const std::string path = cachePath_ + "/" + name;
        auto attributes = FileManager::attributes(path, &error);
        if (!attributes) {
            logFailure(kReadingAttributes, error);
            continue;
        }
        auto key = keyForEncodedFilePath(path);
        // Skips foreign files and subdirectories, whose names may happen to decode as keys. They
        // do not count towards the total, and no trim will pick them.
        if (!key || attributes->isDirectory)
            continue;
        dates_[*key] = attributes->modificationDate;
        // Space taken on the disk, not the length of the data: on a file system with 4096-byte
        // blocks, a file of 100 bytes usually counts as 4096.
        sizes_[*key] = attributes->allocatedSize;
        total += attributes->allocatedSize;
    }
    // Set in one step from a local sum, so the total does not pass through partial values while
    // files are being read.
    byteCount_ = total;
}

// The file is changed first and the record follows only on success, so that the eviction order in
// memory matches what a later start reads from the disk.
bool CLDDiskCache::setFileModificationDate(const Date& date, const std::string& path,
                                           const std::string& key) {
    platform::ErrorPtr error;
    if (!FileManager::setModificationDate(path, date, &error)) {
        logFailure(kSettingDate, error);
        return false;
    }
    dates_[key] = date;
    return true;
}

void CLDDiskCache::forget(const std::string& key) {
    auto size = sizes_.find(key);
    if (size != sizes_.end()) {
        // The total is unsigned, so the subtraction is capped: a recorded size of 8192 against a
        // total of 4096 leaves 0 instead of wrapping round to a huge number.
        byteCount_ -= std::min<uint64_t>(size->second, byteCount_);
        sizes_.erase(size);
    }
    dates_.erase(key);
}

void CLDDiskCache::objectForKey(const std::string& key, ObjectBlock block) {
    if (!block)
        return;
    // The time of the call, not of the queue's turn, becomes the last-access date, so a long queue
    // does not make an entry look more recently used.
    const Date now = Date::now();
    post([key, now, block = std::move(block)](const Ptr& self) {
        const auto path = self->encodedFilePathForKey(key);
        Value object;
        if (path && !FileManager::fileExists(*path)) {
            // Only the records are corrected; the removal callbacks are not called for a file that
            // is already gone.
            self->forget(key); // the file went away behind the cache's back
        } else if (path) {
            const bool hashed = lastComponent(*path)[0] == kHashedNamePrefix;
            platform::ErrorPtr error;
            auto entry = readEntry(*path, hashed, &error);
            // Under a hashed name the stored key must equal the requested one; otherwise the file
            // counts as unreadable and is dropped below.
            if (entry && (!hashed || entry->key == key)) {
                object = entry->object;
                self->setFileModificationDate(now, *path, key);
            } else {
                // An entry that cannot be read is dropped, file and records.
                if (!FileManager::removeItem(*path, &error))
                    logFailure(kDeletingUndecodableFile, error);
                self->forget(key);
            }
        }
        // Runs on the disk queue. A miss shows as a nil object, not as a missing URL: the URL is
        // passed for any key that is not empty, whether or not its file exists.
        block(self, key, object, path ? std::optional(URL::fileURL(*path)) : std::nullopt);
    });
}

// Does not open the file, so a damaged entry still yields its URL. Here a missing URL does mean a
// miss. What the URL leads to begins with the 12-byte header, not with the archive.
void CLDDiskCache::fileURLForKey(const std::string& key, ObjectBlock block) {
    if (!block)
        return;
    const Date now = Date::now();
    post([key, now, block = std::move(block)](const Ptr& self) {
        const auto path = self->encodedFilePathForKey(key);
        std::optional<URL> url;
        if (path && FileManager::fileExists(*path)) {
            self->setFileModificationDate(now, *path, key);
            url = URL::fileURL(*path);
        } else {
            self->forget(key);
        }
        block(self, key, Value(), url);
    });
}

void CLDDiskCache::setObject(const Value& object, const std::string& key, ObjectBlock block) {
    // The block is not called for a nil object, which is why the blocking form has to test for nil
    // before it waits.
    if (object.isNil())
        return;
    const Date now = Date::now();
    post(
        [object, key, now, block = std::move(block)](const Ptr& self) {
            const auto path = self->encodedFilePathForKey(key);
            std::optional<URL> url = path ? std::optional(URL::fileURL(*path)) : std::nullopt;
            // Called before the write and also for an empty key, which then comes without a URL.
            if (auto willAdd = self->slot(Slot::WillAdd))
                willAdd(self, key, object, url);
            bool written = false;
            if (path) {
                const bool hashed = lastComponent(*path)[0] == kHashedNamePrefix;
                // The name no longer tells the key, so the key is stored beside the object;
                // loading the records and the check in objectForKey depend on it.
                const Value root =
                    hashed ? Value::makeDictionary({{kEntryKeyField, key}, {kEntryObjectField, object}})
                           : object;
                platform::ErrorPtr error;
                auto data = platform::KeyedEncoder::archive(root, &error);
                if (data)
                    seal(*data);
                // The file is replaced as a whole, so a failed write leaves the earlier entry in
                // place, and its date and size records stay too.
                written = data && FileManager::writeAtomically(*path, *data, &error);
                if (!written)
                    logFailure(kWritingFile, error);
            }
            if (written) {
                self->setFileModificationDate(now, *path, key);
                platform::ErrorPtr error;
                if (auto attributes = FileManager::attributes(*path, &error)) {
                    // Overwriting swaps the old size for the new one. With a total of 20480 and a
                    // file growing from 4096 to 8192, the total becomes 20480 - 4096 + 8192 =
                    // 24576.
                    auto previous = self->sizes_.find(key);
                    if (previous != self->sizes_.end())
                        self->byteCount_ -= std::min<uint64_t>(previous->second, self->byteCount_);
                    self->sizes_[key] = attributes->allocatedSize;
                    self->byteCount_ += attributes->allocatedSize;
                } else {
                    logFailure(kReadingSizeAfterWrite, error);
                }
                const uint64_t limit = self->byteLimit();
                // The trim is posted as a task of its own, so the callbacks below run first and
                // the total may exceed the limit until then. With a limit of 10000 and three
                // entries of 4096, the total is 12288; removing the oldest leaves 8192 and the
                // trim stops.
                if (limit > 0 && self->byteCount() > limit)
                    self->trimToSizeByDate(limit, nullptr);
            } else {
                // The missing URL is how DidAdd, the block and the blocking form learn that
                // nothing was stored.
                url.reset();
            }
            if (auto didAdd = self->slot(Slot::DidAdd))
                didAdd(self, key, object, url);
            if (block)
                block(self, key, object, url);
        },
        true);
}

// The one way by which trims and single removals drop an entry. It has to run on the disk queue,
// as it changes the records directly and calls the callbacks in place.
bool CLDDiskCache::removeFileAndExecuteBlocksForKey(const std::string& key) {
    const auto path = encodedFilePathForKey(key);
    if (!path || !FileManager::fileExists(*path)) {
        // Whatever made the file go, its size and date go with it: a stale
        // size would make every later trim remove the other entries.
        forget(key);
        return false;
    }
    const Ptr self = shared_from_this();
    const URL url = URL::fileURL(*path);
    if (auto willRemove = slot(Slot::WillRemove))
        willRemove(self, key, Value(), url);
    // The file is still there, so its records stay and DidRemove is not called. A trim sees an
    // unchanged total and goes on to the next key.
    if (!moveItemToTrash(*path))
        return false;
    emptyTrash();
    // Done before DidRemove, so that the callback finds the total already reduced.
    forget(key);
    if (auto didRemove = slot(Slot::DidRemove))
        didRemove(self, key, Value(), url);
    return true;
}

void CLDDiskCache::removeObjectForKey(const std::string& key, ObjectBlock block) {
    post(
        [key, block = std::move(block)](const Ptr& self) {
            const auto path = self->encodedFilePathForKey(key);
            // The result is not passed on: the block is called whether or not there was a file to
            // remove.
            self->removeFileAndExecuteBlocksForKey(key);
            if (block)
                block(self, key, Value(), path ? std::optional(URL::fileURL(*path)) : std::nullopt);
        },
        true);
}

// The removals erase from sizes_ during the trim, which works because the helper walks a sorted
// copy of the keys. Sizes 8192, 4096 and 4096 with a bound of 9000: the largest goes, 8192 is
// left, and the trim stops.
void CLDDiskCache::trimDiskToSize(uint64_t bytes) {
    trimCacheHeaviestFirst(
        sizes_, bytes, [this] { return byteCount(); },
        [this](const std::string& key) { removeFileAndExecuteBlocksForKey(key); });
}

void CLDDiskCache::trimDiskToSizeByDate(uint64_t bytes) {
    trimCacheOldestFirst(
        dates_, bytes, [this] { return byteCount(); },
        [this](const std::string& key) { removeFileAndExecuteBlocksForKey(key); });
}

// The comparison is strict, so an entry last used exactly at the date is kept.
void CLDDiskCache::trimDiskToDate(Date date) {
    trimCacheToDate(dates_, date, [this](const std::string& key) { removeFileAndExecuteBlocksForKey(key); });
}

void CLDDiskCache::trimToSize(uint64_t bytes, CacheBlock block) {
    // Zero empties the cache with a single directory move, and the WillRemoveAll and DidRemoveAll
    // callbacks take the place of those for single keys. In setByteLimit, by contrast, zero means
    // no limit.
    if (bytes == 0) {
        removeAllObjects(std::move(block));
        return;
    }
    post(
        [bytes, block = std::move(block)](const Ptr& self) {
            self->trimDiskToSize(bytes);
            if (block)
                block(self);
        },
        true);
}

void CLDDiskCache::trimToSizeByDate(uint64_t bytes, CacheBlock block) {
    if (bytes == 0) {
        removeAllObjects(std::move(block));
        return;
    }
    post(
        [bytes, block = std::move(block)](const Ptr& self) {
            self->trimDiskToSizeByDate(bytes);
            if (block)
                block(self);
        },
        true);
}

void CLDDiskCache::trimToDate(const std::optional<Date>& date, CacheBlock block) {
    // The block is not called without a date, so the blocking form tests for one before it waits.
    if (!date)
        return;
    // Nothing is older than this date, so a plain trim would remove nothing; it is taken as a
    // request to remove everything.
    if (*date == Date::distantPast()) {
        removeAllObjects(std::move(block));
        return;
    }
    post(
        [date = *date, block = std::move(block)](const Ptr& self) {
            self->trimDiskToDate(date);
            if (block)
                block(self);
        },
        true);
}

// Moves the whole directory away in one step rather than file by file. The new directory has to be
// created after the move, or it would go to the trash as well and later writes would find no
// directory. Runs on the disk queue, through removeAllObjects.
void CLDDiskCache::clear() {
    const Ptr self = shared_from_this();
    if (auto willRemoveAll = slot(CacheSlot::WillRemoveAll))
        willRemoveAll(self);
    const bool moved = moveItemToTrash(cachePath_);
    emptyTrash();
    createCacheDirectory();
    if (moved) {
        dates_.clear();
        sizes_.clear();
        byteCount_ = 0;
    } else {
        initializeDiskProperties(); // the records follow whatever is still there
    }
    if (auto didRemoveAll = slot(CacheSlot::DidRemoveAll))
        didRemoveAll(self);
}

void CLDDiskCache::removeAllObjects(CacheBlock block) {
    post(
        [block = std::move(block)](const Ptr& self) {
            self->clear();
            if (block)
                block(self);
        },
        true);
}

void CLDDiskCache::enumerateObjects(ObjectBlock block, CacheBlock completion) {
    if (!block)
        return;
    post(
        [block = std::move(block), completion = std::move(completion)](const Ptr& self) {
            // Goes through a copy of the keys, least recently used first. Objects are not loaded,
            // so the block gets a nil value with the URL and can read the file itself.
            for (const auto& key : cacheKeysSortedBy(self->dates_)) {
                const auto path = self->encodedFilePathForKey(key);
                block(self, key, Value(), path ? std::optional(URL::fileURL(*path)) : std::nullopt);
            }
            if (completion)
                completion(self);
        },
        true);
}

// Takes effect in the queue's order: writes posted earlier still run under the old limit. Zero
// switches the limit off and trims nothing.
void CLDDiskCache::setByteLimit(uint64_t bytes) {
    post([bytes](const Ptr& self) {
        self->byteLimit_ = bytes;
        if (bytes > 0)
            self->trimDiskToSizeByDate(bytes);
    });
}

void CLDDiskCache::setAgeLimit(double seconds) {
    post([seconds](const Ptr& self) {
        self->ageLimit_ = seconds;
        self->trimToAgeLimitRecursively();
    });
}

void CLDDiskCache::trimToAgeLimitRecursively() {
    const double limit = ageLimit();
    // Also ends the repetition: once the limit is zero or less, the next scheduled run stops here
    // and schedules no other.
    if (limit <= 0)
        return;
    // The pause equals the limit, so an entry can reach nearly twice that age. With 3600 seconds,
    // one used just after the cut-off of one run stays until the next and goes at almost 7200.
    trimDiskToDate(Date::now().addingTimeInterval(-limit));
    // The weak reference keeps a pending run from holding the cache alive; when the cache is gone,
    // the repetition ends.
    sharedQueue()->asyncAfter(limit, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->trimToAgeLimitRecursively();
    });
}

// Blocking forms: the asynchronous form, then a wait for its callback. From
// the disk queue itself they could only deadlock, so they refuse there.

namespace {
// The queue is shared, so this also refuses a blocking call to one cache from the callback of
// another.
bool onDiskQueue(const char* operation) {
    if (!CLDDiskCache::sharedQueue()->isCurrent())
        return false;
    platform::Log::writeFormat("*** %s of a disk cache was called on the disk queue and would never return",
                               operation);
    return true;
}
} // namespace

Value CLDDiskCache::objectForKey(const std::string& key) {
    // The nil value returned for a refusal looks the same as a miss; only the log line tells them
    // apart.
    if (onDiskQueue("objectForKey"))
        return {};
    return waitForResult<Value>(
        [&](ObjectBlock answer) { objectForKey(key, std::move(answer)); },
        [](const Ptr&, const std::string&, const Value& object, const std::optional<URL>&) { return object; });
}

std::optional<URL> CLDDiskCache::fileURLForKey(const std::string& key) {
    if (onDiskQueue("fileURLForKey"))
        return std::nullopt;
    return waitForResult<std::optional<URL>>(
        [&](ObjectBlock answer) { fileURLForKey(key, std::move(answer)); },
        [](const Ptr&, const std::string&, const Value&, const std::optional<URL>& url) { return url; });
}

bool CLDDiskCache::setObject(const Value& object, const std::string& key) {
    if (object.isNil() || onDiskQueue("setObject"))
        return false;
    // The URL serves as the sign of success, since the asynchronous form clears it when the write
    // fails.
    return waitForResult<bool>(
        [&](ObjectBlock answer) { setObject(object, key, std::move(answer)); },
        [](const Ptr&, const std::string&, const Value&, const std::optional<URL>& url) { return url.has_value(); });
}

void CLDDiskCache::removeObjectForKey(const std::string& key) {
    if (onDiskQueue("removeObjectForKey"))
        return;
    // Returns once the file has left the cache directory; its deletion from the trash may still be
    // under way.
    waitForCompletion([&](auto finished) { removeObjectForKey(key, std::move(finished)); });
}

void CLDDiskCache::trimToSize(uint64_t bytes) {
    if (!onDiskQueue("trimToSize"))
        waitForCompletion([&](CacheBlock block) { trimToSize(bytes, std::move(block)); });
}

void CLDDiskCache::trimToSizeByDate(uint64_t bytes) {
    if (!onDiskQueue("trimToSizeByDate"))
        waitForCompletion([&](CacheBlock block) { trimToSizeByDate(bytes, std::move(block)); });
}

void CLDDiskCache::trimToDate(const std::optional<Date>& date) {
    // The test for a date comes first because the asynchronous form would return without calling
    // back, and the wait would not end.
    if (date && !onDiskQueue("trimToDate"))
        waitForCompletion([&](CacheBlock block) { trimToDate(date, std::move(block)); });
}

void CLDDiskCache::removeAllObjects() {
    if (!onDiskQueue("removeAllObjects"))
        waitForCompletion([&](CacheBlock block) { removeAllObjects(std::move(block)); });
}

void CLDDiskCache::enumerateObjects(ObjectBlock block) {
    // The block runs on the disk queue while the calling thread waits, so it must not itself wait
    // for that thread.
    if (block && !onDiskQueue("enumerateObjects"))
        waitForCompletion([&](CacheBlock completion) { enumerateObjects(std::move(block), std::move(completion)); });
}
