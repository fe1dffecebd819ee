#pragma once
// The hit store: hits waiting to be sent, and the installation's identity
// properties (client id, hashed advertising id, its change count and the time
// of the last change), in two object stores in the Library directory:
//   "analytics-v3.sql"  the current hits;
//   "analytics-v2.sql"  the properties for good, and hits written in the old
//                       layout by an earlier release, which are read (and
//                       sent) before any current hit.
// At most maxHitCount() hits are kept (the oldest go first, at every save).
// A hit's parameters are stored in ANLHitParametersCoder's compact form; rows
// an earlier release archived are read and sent as they are.
//
// Every store operation runs on the analytics thread (checked in debug
// builds); a caller on another thread hands its work over and waits. Work runs in the order it was handed
// over, after the set-up that making the store queues first.
//
// A store file that is damaged, no database, or a store for another model is
// deleted and made again (with a warning naming it); a passing failure never
// deletes anything. A lock held elsewhere is tried again at the next
// operation. A disk that cannot take the store (full, read-only, failing) is
// trouble of the disk (ANLStoreTrouble): one warning when it starts, one when
// it ends, and meanwhile the disk is left alone until its next try, which a
// timer on the analytics thread brings (after 5 s, then less often, up to
// every 300 s); nothing is retried at every operation.
//
// What the disk does not take is held in memory, and the store never counts
// it as stored: hits that cannot be stored (no store, a read-only file, a
// save that fails) are held (at most maxHitCount()), fetched and deleted like
// stored ones while the process lives, and stored at the next save that
// succeeds (or the next try of the disk). Hits held are sent like stored
// ones: a full disk costs no hit while the collector can be reached. Stored
// hits whose deletion could not be saved (they were
// delivered) are no longer fetched nor counted, and their deletion is tried
// again at every save; they are marked in a small file made at full size
// beside each store (see ANLDeliveredHitMarks), so that no later process sends
// them again either. A save that fails reports its error and leaves the files
// as they were. Held hits still unsent when the process ends (or the store
// closes) are counted in one warning; those in the request out then may have
// reached the collector, and are counted apart, never as lost.
//
// A stored hit whose parameters cannot be read (a damaged row) is dropped,
// with an error line naming its row number, and never sent. A stored time no
// hit can have (none, not a number, before 2001, more than a day ahead of the
// clock) loses nothing: the hit is sent as of now, with no queue time, and
// named in a warning by its row number, once (the row takes the new time). A store file
// discarded as damaged is named in a warning with the hits it held.
//
// One process owns the stores (an exclusive lock beside each file, see
// PersistentStore), all of them or none: another process with the same
// Library never reads, sends nor deletes their hits, and sends its own under
// the installation's client id, which the owner publishes beside the stores
// (kClientIdFileName). It says once which process owns them, holds its own
// hits in memory and sends them from there, and takes the stores over at its
// next operation after their owner has ended.

#include "platform/foundation/Mutex.h"
#include "Analytics/Storage/ANLHitStore.h"
#include "Analytics/Storage/ANLStoreTrouble.h"

#include "platform/runloop/SequenceAffinity.h"
#include "platform/store/ObjectContext.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

class ANLDeliveredHitMarks;
namespace platform {
class Timer;
}

class ANLDataStore : public ANLHitStore, public std::enable_shared_from_this<ANLDataStore> {
public:
    static constexpr const char* kCurrentStoreName = "analytics-v3.sql";
    static constexpr const char* kOldStoreName = "analytics-v2.sql";
    // The installation's client id, as the stores' owner publishes it for every process on the home.
    static constexpr const char* kClientIdFileName = "analytics-client-id";
    static constexpr uint32_t kDefaultMaxHitCount = 2000;
    // Old-layout hits older than this are deleted at set-up.
    static constexpr double kStaleHitAge = 2592000.0;
    // The application's lifecycle notifications (the UI layer's names); the store saves on each.
    static constexpr const char* kWillResignActiveNotification = "ApplicationWillResignActiveNotification";
    static constexpr const char* kWillTerminateNotification = "ApplicationWillTerminateNotification";

    // A store in the Library directory (or `directory`); its set-up is queued on the analytics thread.
    static std::shared_ptr<ANLDataStore> dataStore();
    static std::shared_ptr<ANLDataStore> make(std::string directory);
    // The Library directory path of a store file.
    static std::string databaseFullPath(const std::string& fileName);
    ~ANLDataStore() override;

    // ANLHitStore.
    void addHits(const ANLHitRecords& hits) override;
    bool save(platform::ErrorPtr* error) override;
    std::optional<ANLHitRecords> fetchHitsWithLimit(size_t limit, platform::ErrorPtr* error) override;
    bool deleteHitsWithIds(const std::vector<platform::Value>& ids, platform::ErrorPtr* error) override;
    bool deleteAllHits(platform::ErrorPtr* error) override;
    // The hits stored on disk and still to be sent.
    int64_t hitCount(platform::ErrorPtr* error) override;
    // The hits to be sent that are held in memory only.
    int64_t heldHitCount() override;
    void setHitsInFlight(const std::vector<platform::Value>& ids) override;
    // Whether the disk is in trouble (see ANLStoreTrouble), and how many tries failed since it started.
    bool hasDiskTrouble();
    unsigned failedDiskTries();

    // ANLIdentityStore: cached values, written through to the old store.
    std::string clientId() override;
    void setClientId(const std::string& clientId) override;
    std::optional<std::string> hashedIdfa() override;
    void setHashedIdfa(const std::string& hashedIdfa) override;
    int64_t idfaChangeCount() override;
    void setIdfaChangeCount(int64_t count) override;
    std::optional<double> lastChangeTimeStamp() override;
    void setLastChangeTimeStamp(double secondsSince1970) override;

    uint32_t maxHitCount() const { return maxHitCount_; }
    // 0 keeps every hit.
    void setMaxHitCount(uint32_t count) { maxHitCount_ = count; }
    bool deleteExcessHits(platform::ErrorPtr* error);
    // Whether hits are read from the old store.
    bool readsOldStore();
    // Saves on the analytics thread and waits (for the lifecycle notifications).
    void onExit();

private:
    explicit ANLDataStore(std::string directory);

    using Block = std::function<void(platform::ErrorPtr* error)>;
    // The thread discipline: runs the block on the analytics thread (at once
    // when already there) once a current store exists; exceptions become
    // errors; errors without a slot are logged (a disk in trouble says its own once). Property work needs only the
    // old store: `needsHitStore` false runs it without the current one.
    // True when the disk is in trouble after the work (whose failure it has said).
    bool perform(const Block& block, platform::ErrorPtr* error, bool needsHitStore = true);
    bool setUpCoreData();
    void setUpClientId();
    bool openStores();
    platform::ObjectContextPtr openContext(const platform::ObjectModelPtr& model, const std::string& fileName);
    platform::ObjectContextPtr contextForId(const platform::Value& id) const;
    int64_t count(const platform::ObjectContextPtr& context, platform::ErrorPtr* error);
    bool removeStaleHits(const platform::ObjectContextPtr& context, platform::ErrorPtr* error);
    // A stored hit as it is sent; nothing, with the reason, when its parameters cannot be read.
    std::optional<ANLHitRecord> oldHitDescription(const platform::ManagedObjectPtr& hit, std::string* why) const;
    std::optional<ANLHitRecord> currentHitDescription(const platform::ManagedObjectPtr& hit, std::string* why) const;
    // Writes the hits into the open transaction of the current store, or holds them.
    void insertHits(std::span<const ANLHitRecord> hits);
    // Keeps a hit the disk did not take in memory, the oldest going beyond the limit.
    void hold(ANLHitRecord hit);
    void storeHeldHits();
    void deleteStoredHit(const platform::ObjectContextPtr& context, const platform::ManagedObjectPtr& hit);
    bool saveContext(const platform::ObjectContextPtr& context, platform::ErrorPtr* error);
    // Gives up the context's unsaved changes, keeping them in memory: new hits
    // held again, delivered ones marked (so that no restart sends them again).
    void keepUnsaved(const platform::ObjectContextPtr& context);
    // Whether the disk is in trouble and its next try has not come yet.
    bool waitsForDisk() const;
    // A failure of the disk: starts or prolongs the trouble and brings the next try.
    void diskFailed(const platform::ErrorPtr& error);
    void scheduleDiskTry();
    // The held hits lost if the store closed now (those of the request out excepted), and those out.
    std::pair<size_t, size_t> unsentHeldHits() const;
    // A store another process owns: said once, its hits held in memory meanwhile.
    void reportInUse(const platform::ErrorPtr& error);
    // Delivered hits of the store marked in its file by an earlier process.
    void readDeliveredMarks(const platform::ObjectContextPtr& context);
    ANLDeliveredHitMarks* marksFor(const platform::Value& id) const;
    // Delivered hits that no file marks (none can be kept, or every slot is taken): said once per start.
    void warnUnmarked(const std::string& what);
    // Counts the held hits in one warning as the process ends.
    void reportUnsentHeldHits();
    static void warnUnsentHeldHits(std::pair<size_t, size_t> lostAndOut);
    platform::ManagedObjectPtr propertyRow(const std::string& name, platform::ErrorPtr* error);
    void setProperty(const std::string& name, const platform::Value& value);
    platform::Value readProperty(const std::string& name, const char* column);

    const std::string directory_;
    std::atomic<uint32_t> maxHitCount_{kDefaultMaxHitCount};

    // Touched on the analytics thread only.
    WT_SEQUENCE_AFFINITY(analyticsSequence_);
    bool setUp_ = false;
    platform::ObjectContextPtr oldContext_;
    platform::ObjectContextPtr context_;
    platform::ObjectContextPtr currentContext_;
    ANLHitRecords held_;             // oldest first; identifiers "held:<n>"
    uint64_t lastHeldNumber_ = 0;
    size_t heldDropped_ = 0;         // held hits dropped for the limit since the last report
    // A hit written since the last save: what holding it again takes, should the save fail.
    struct UnsavedHit {
        int64_t primaryKey;
        platform::Date timestamp;
        platform::Value storedParameters;
        platform::Value heldId; // nil unless the hit was held before
    };
    ANLHitRecord heldAgain(const UnsavedHit& hit) const;
    bool forgetUnsavedInsert(int64_t primaryKey);

    // Identifiers are keyed by their text (object identifiers of one row may be different objects).
    // Changes not saved yet: hits inserted (by primary key, which only grows) and stored hits deleted.
    std::vector<UnsavedHit> unsavedInserts_;
    std::map<std::string, platform::Value> unsavedDeletes_;
    // Stored hits deleted, their deletion not saved yet.
    std::map<std::string, platform::Value> delivered_;
    // Held hits stored since they were handed out: their held identifier to their stored one
    // (set as they are written, so that a deletion by the held identifier finds them before the
    // write is saved). At most maxHitCount(), those of the request out always kept.
    std::map<std::string, platform::Value> storedHeld_;
    // Per store identifier: the file marking its delivered hits whose deletion is not saved.
    std::map<std::string, std::unique_ptr<ANLDeliveredHitMarks>> marks_;
    bool heldReported_ = false;
    bool inUseReported_ = false;
    // Why the stores cannot be opened while another process owns them; null once they open.
    platform::ErrorPtr inUseError_;
    bool unmarkedReported_ = false;
    // The disk's trouble, the error that started it (what a save in the meantime answers) and its next try.
    ANLStoreTrouble trouble_;
    platform::ErrorPtr troubleError_;
    std::shared_ptr<platform::Timer> diskTry_;
    // Keys of the ids of the request out.
    std::set<std::string> inFlight_;
    // The keys of the request out, with the stored identifiers of its hits that were held when sent.
    std::set<std::string> inFlightKeys() const;
    // What the saves wrote while the disk was in trouble, said when it ends.
    struct CaughtUp {
        size_t heldStored = 0;
        size_t deliveredDeleted = 0;
    };
    CaughtUp caughtUp_;

    // The cached properties, readable from any thread.
    mutable platform::Mutex cacheMutex_;
    std::string clientId_ WT_GUARDED_BY(cacheMutex_);
    std::optional<std::string> hashedIdfa_ WT_GUARDED_BY(cacheMutex_);
    int64_t idfaChangeCount_ WT_GUARDED_BY(cacheMutex_) = 0;
    std::optional<double> lastChangeTimeStamp_ WT_GUARDED_BY(cacheMutex_);
};
