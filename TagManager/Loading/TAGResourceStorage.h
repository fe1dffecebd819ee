#pragma once
// A container's saved copy ("Library/Application Support/TagKit/TagManager/
// resource_<id>", one TAGPResourceWithMetadata, read and written in the
// background; read with the container left encoded) and the defaults shipped in the bundle ("<id>" as a binary
// resource, "<id>.plist", "<id>.json").

#include "platform/foundation/Mutex.h"
#include "TagManager/Format/TAGExpandedResource.h"
#include "TagManager/Loading/TAGLoadCallback.h"
#include "TagManager/Loading/TAGResourceLoader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tagp {
class TAGPResource;
class TAGPRecordWithEncodedResource;
class TAGPSupplementedResource;
} // namespace tagp

class TAGResourceStorage {
public:
    virtual ~TAGResourceStorage() = default;
    // startLoad, then onSuccess or onFailure, each on the main queue.
    virtual void loadResourceFromDiskInBackground() = 0;
    // `record` is the encoding of one TAGPResourceWithMetadata, written as it is.
    virtual void saveResourceToDiskInBackground(std::string record,
                                                std::function<void(bool)> resultBlock = nullptr) = 0;
    virtual std::shared_ptr<tagp::TAGPResource> loadResourceFromContainerFile(const std::string& name) = 0;
    virtual TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(const std::string& name) = 0;
    virtual TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(const std::string& name) = 0;
    virtual void setLoadCallback(std::shared_ptr<TAGLoadCallback> callback) = 0;
};

// The result of a disk read: the record, or a load failure code.
struct TAGTypeOrFailure {
    std::shared_ptr<tagp::TAGPRecordWithEncodedResource> type;
    int32_t failure = 0;
};

class TAGResourceStorageImpl : public TAGResourceStorage, public std::enable_shared_from_this<TAGResourceStorageImpl> {
public:
    // A saved copy larger than a fetched body may be (plus the record's own
    // few fields) is refused before it is read.
    static constexpr size_t kMaximumSavedBytes = TAGResourceLoader::kMaximumBodyBytes + 1024;

    static std::shared_ptr<TAGResourceStorageImpl> create(std::string containerId);

    void loadResourceFromDiskInBackground() WT_EXCLUDES(lock_) override;
    void saveResourceToDiskInBackground(std::string record, std::function<void(bool)> resultBlock = nullptr) override;
    std::shared_ptr<tagp::TAGPResource> loadResourceFromContainerFile(const std::string& name) override;
    TAGExpandedResourcePtr loadExpandedResourceFromJsonFile(const std::string& name) override;
    TAGExpandedResourcePtr loadExpandedResourceFromPlistFile(const std::string& name) override;
    void setLoadCallback(std::shared_ptr<TAGLoadCallback> callback) override;

    // Removes the container's abandoned temporary copies first (see saveResourceToDisk).
    TAGTypeOrFailure loadResourceFromDisk() WT_EXCLUDES(lock_);
    // Written whole to a temporary file (readable by the user only, whatever
    // the umask) and renamed over the cache file, so a reader never sees half
    // a copy. The writer holds an exclusive flock on its temporary file for
    // the file's whole life; every temporary file of this container whose
    // lock can be taken (its save ended without finishing) is removed first.
    bool saveResourceToDisk(const std::string& record);
    // The encoding of a record holding the supplemented resource with the
    // resource given as its own encoding: the copy a container keeps is
    // written without being parsed into messages again.
    static std::string encodeRecord(int64_t timeStamp, const tagp::TAGPSupplementedResource& withoutResource,
                                    const std::string& resource);
    // The cache directory (made when missing); empty when it cannot be made.
    static std::string dataPath();
    std::string resourceFilename() const;

private:
    explicit TAGResourceStorageImpl(std::string containerId) : containerId_(std::move(containerId)) {}
    std::shared_ptr<TAGLoadCallback> loadCallback() const;

    const std::string containerId_;
    mutable platform::Mutex lock_;
    std::shared_ptr<TAGLoadCallback> loadCallback_ WT_GUARDED_BY(lock_);
};
