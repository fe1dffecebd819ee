#pragma once
// The "properties" table of the auxiliary database: per tracking id, the
// client id its hit numbers belong to, the number of its last hit, when the
// row was last written and whether its campaign-attribution hit was sent.
// The table is created, or dropped and created again when a column is
// missing, on every opening of the database. It holds at most 1000 tracking
// ids: when full, new tracking ids are refused while known ones go on.
// Used on the analytics thread only (debug builds check it at every entry:
// the store belongs to its first user).
//
// Hits are numbered in passes of many at a time: between holdHitNumbers() and
// writeHeldHitNumbers() the numbers given to known tracking ids are kept in
// memory and written together at the end, one row per tracking id. Numbers
// that cannot be written then stay held (at most one row per tracking id) and
// numbering goes on from them, so that no number is given twice while the
// process lives; the next write that succeeds stores them.

#include "platform/runloop/SequenceAffinity.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ANLSqlStore;

struct ANLPropertyRecord {
    std::string tid;
    std::string cid;
    std::optional<int64_t> hitNumber;
    double lastModifiedTimeSince1970 = 0;
    bool checkedIAdCampaign = false;
};

class ANLAnalyticsPropertiesStore {
public:
    static constexpr const char* kTableName = "properties";
    static constexpr uint64_t kStorageLimit = 1000;

    // The store over ANLSqlStore::sharedInstance().
    static std::shared_ptr<ANLAnalyticsPropertiesStore> sharedInstance();
    static std::shared_ptr<ANLAnalyticsPropertiesStore> make(std::shared_ptr<ANLSqlStore> sqlStore);
    ~ANLAnalyticsPropertiesStore();

    const std::shared_ptr<ANLSqlStore>& sqlStore() const { return sqlStore_; }
    // Column names and types, in the table's order.
    static const std::vector<std::pair<std::string, std::string>>& propertiesTableColumns();
    static std::string buildPropertiesTableSchemaSql();
    static std::string buildPropertiesTableUpsertSql();

    // "0" for the first hit of a tracking id (and after a change of client
    // id, which empties the table), then one more per hit; nothing when no
    // number can be given (empty ids, a full or broken table).
    std::optional<std::string> nextHitNumberForTrackingId(const std::string& trackingId, const std::string& clientId);

    // Numbers given from now on are held in memory (see above).
    void holdHitNumbers();
    // Writes the held numbers in one transaction and ends holding; false (the
    // numbers still held) when they could not be written.
    bool writeHeldHitNumbers();
    // The tracking ids whose last number is held in memory only.
    size_t heldHitNumberCount() const {
        WT_ASSERT_ON_SEQUENCE(sequence_, "ANLAnalyticsPropertiesStore");
        return heldRecords_.size();
    }

    uint64_t trackerIdCount();
    uint64_t storageLimit() const { return kStorageLimit; }
    bool isPropertiesTableFull() { return trackerIdCount() >= kStorageLimit; }

    // Writes the row (its time set to now); refused when it would be a new row of a full table.
    bool upsertPropertyRecord(ANLPropertyRecord& record);
    std::optional<ANLPropertyRecord> propertyRecordForTrackingId(const std::string& trackingId);
    static std::optional<ANLPropertyRecord> createPropertyRecord(const std::string& trackingId,
                                                                 const std::string& clientId, int64_t hitNumber,
                                                                 bool checkedIAdCampaign);
    // True once per row: when its flag was clear and is now stored as set.
    bool setCheckedIAdCampaignForTrackingId(const std::string& trackingId);
    bool clearPropertiesTable();

    bool hasValidPropertyColumns();
    bool createOrValidatePropertiesTable();
    bool createPropertiesTable();

private:
    explicit ANLAnalyticsPropertiesStore(std::shared_ptr<ANLSqlStore> sqlStore);
    // The upsert; a row known to exist skips the check of the table's limit.
    bool writeRecord(ANLPropertyRecord& record, bool mayBeNew);
    void onOpenDatabase();

    WT_SEQUENCE_AFFINITY(sequence_);
    std::shared_ptr<ANLSqlStore> sqlStore_;
    uint64_t observer_ = 0;
    bool holdingHitNumbers_ WT_GUARDED_BY(sequence_) = false;
    // By tracking id: the rows whose last number is not written yet.
    std::map<std::string, ANLPropertyRecord> heldRecords_ WT_GUARDED_BY(sequence_);
};
