#pragma once
// A context: the objects of one store, their changes, and fetches.
//
// Changes (inserts, new values, deletes) stay in the context until save(),
// which writes all of them in one transaction: a save commits everything or
// nothing, and a failed save keeps the changes so that it can be tried
// again. Fetches and counts see the unsaved changes. rollback() drops them.
//
// Unsaved changes are written into an open write transaction before a fetch
// or count runs, and an insert opens that transaction to draw its permanent
// identifier, so between the first change and the save the file is locked
// against other writers: save soon after changing (the hit stores save after
// every add).
//
// A context fetches each row into at most one object (the same row gives the
// same object while anything holds it). It keeps changed objects alive until
// they are saved or rolled back, and forgets the others when nothing holds
// them: an object that nobody holds is gone, and what the context knew of it
// goes at the save that wrote it, or at a later save. An object is one heap
// block with its values; its identifier is made when first asked for. One
// thread at a time, one context per store.

#include "platform/foundation/Error.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/store/ManagedObject.h"
#include "platform/store/PersistentStore.h"
#include "platform/store/Predicate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

class StoreStatement;

class ObjectContext : public std::enable_shared_from_this<ObjectContext> {
public:
    // A store serves one context at a time: a second one is misuse (platform::Exception).
    static std::shared_ptr<ObjectContext> make(PersistentStorePtr store);
    // Unsaved changes are dropped.
    ~ObjectContext();
    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    const PersistentStorePtr& store() const { return store_; }

    // A new object of the entity, with every value empty; null with an error
    // for an unknown entity or when the store cannot be locked for writing.
    ManagedObjectPtr insertObject(const std::string& entityName, ErrorPtr* error = nullptr);
    // The objects that match, sorted and cut by the request.
    std::optional<std::vector<ManagedObjectPtr>> fetch(const FetchRequest& request,
                                                       ErrorPtr* error = nullptr);
    // How many objects the fetch would give.
    std::optional<size_t> count(const FetchRequest& request, ErrorPtr* error = nullptr);
    // The object for an identifier; null with kObjectStoreObjectNotFoundError
    // when its row does not exist (or the identifier is of another store).
    ManagedObjectPtr existingObject(const ObjectID& id, ErrorPtr* error = nullptr);
    // Marks the object deleted; its relationships' inverses let go of it.
    void deleteObject(const ManagedObjectPtr& object);

    // New rows of the entity written at once into the write transaction, with
    // no object and no registry entry for them: for stores that add rows in
    // bulk and read them back by fetching. `attributes` holds the rows one
    // after another, each with the entity's attributes in their order (nil for
    // none); the values are checked (and normalized in place) as setting them
    // on an object and saving it would check them; to-one relationships stay
    // empty, to-many ones have no members. The rows get consecutive keys: the
    // first is returned, or nothing with the error, and then none of the rows
    // is in the file.
    // The rows are unsaved changes until save() commits them; rollback()
    // drops them. A failed write that undoes the transaction (a full disk)
    // drops them too: save() then fails with kObjectStoreUnsavedRowsLostError
    // until rollback(), so that the caller can write them again.
    // `keyed`, when given, is told the first key once the keys are chosen and
    // before the values are checked and written: values that depend on their
    // row's key (a checksum binding them to it) are filled in there.
    std::optional<int64_t> insertRows(const std::string& entityName, std::span<Value> attributes,
                                      ErrorPtr* error = nullptr,
                                      const std::function<void(int64_t firstKey)>& keyed = {});

    bool hasChanges() const {
        WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
        return !changed_.empty() || unsavedRows_ > 0 || rowsLost_;
    }
    bool save(ErrorPtr* error = nullptr);
    void rollback();

    // For ManagedObject.
    Value relationshipValue(const ManagedObject& object, size_t relationship);
    void setRelationshipValue(ManagedObject& object, size_t relationship, const Value& value);
    void setAttributeValue(ManagedObject& object, size_t attribute, Value value);

private:
    // The objects made for the rows of one entity, by primary key, held weakly.
    class Registry;
    // The statements of one flush, leased once for all its objects (per entity).
    struct Writes;

    explicit ObjectContext(PersistentStorePtr store);

    bool beginWriting(ErrorPtr* error);
    // Rows written by insertRows() into a transaction that ended without a commit are lost.
    void noteLostRows();
    bool checkRowValues(const EntityDescription& entity, std::span<Value> row, ErrorPtr* error) const;
    bool writeRows(const EntityDescription& entity, std::span<const Value> attributes, int64_t firstKey,
                   ErrorPtr* error);
    bool nextPrimaryKey(const EntityDescription& entity, int64_t* key, ErrorPtr* error);
    ManagedObjectPtr registered(size_t entity, int64_t primaryKey);
    ManagedObjectPtr objectFor(size_t entity, int64_t primaryKey, ErrorPtr* error);
    // A new object for the row, registered (makeObject) or not yet (newObject).
    ManagedObjectPtr makeObject(const EntityDescription& entity, int64_t primaryKey);
    ManagedObjectPtr newObject(const EntityDescription& entity, int64_t primaryKey);
    void readRow(ManagedObject& object, const StoreStatement& row);
    bool reload(ManagedObject& object);
    void markChanged(ManagedObject& object);
    std::vector<int64_t>& members(ManagedObject& object, size_t relationship);

    void link(ManagedObject& member, const RelationshipDescription& inverse, ManagedObject& owner);
    void unlink(ManagedObject& member, const RelationshipDescription& inverse, const ManagedObject& owner);

    bool flush(ErrorPtr* error);
    bool write(ManagedObject& object, Writes& writes, ErrorPtr* error);
    bool writeMembers(const ManagedObject& object, ErrorPtr* error);
    bool selectSQL(const FetchRequest& request, const EntityDescription*& entity, std::string& sql,
                   std::vector<Value>& arguments, bool counting, ErrorPtr* error);
    void detach(ManagedObject& object);
    void abandonTransaction();

    // Per entity: the column list of a row, the insert and update texts, and
    // the select of one row by its key.
    struct EntitySQL {
        std::string columns;
        std::string insert;
        std::string update;
        std::string selectOne;
        // Whether the entity's objects have member lists to write.
        bool hasToMany = false;
        // One row's values, "(?, ...)", and the inserts of several rows at once, by row count.
        std::string rowValues;
        std::map<size_t, std::string> multiRowInserts;
    };
    const std::string& multiRowInsert(size_t entity, size_t rows);

    PersistentStorePtr store_;
    StoreConnection& connection_;
    std::vector<Registry> registries_;
    // Per entity: the names its objects' identifiers carry.
    std::vector<std::shared_ptr<const ObjectID::Names>> names_;
    std::vector<ManagedObjectPtr> changed_;
    std::vector<ManagedObject*> pending_;
    // Per entity: the highest primary key drawn, and whether it was checked
    // against the file in the current transaction.
    std::vector<int64_t> lastPrimaryKey_;
    std::vector<bool> primaryKeyChecked_;
    std::vector<EntitySQL> sql_;
    // Rows insertRows() wrote since the last commit, and whether some were lost.
    size_t unsavedRows_ = 0;
    bool rowsLost_ = false;
    // Stands in for a member list that could not be read.
    std::vector<int64_t> unreadableMembers_;
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};

using ObjectContextPtr = std::shared_ptr<ObjectContext>;

} // namespace platform
