/*
 * Keeps one live object per row of a store and carries changes between those objects and an SQLite
 * transaction. Inserting takes a key inside the transaction; changing or deleting an object lists
 * it through markChanged(), and flush() turns the listed objects into rows. fetch() and count()
 * flush first, so that their queries see unsaved changes; save() checks, flushes and commits;
 * rollback() undoes the transaction and reads changed objects again. Rows from insertRows() have
 * no object and are only counted until the save. SQL texts, key counters and registries are kept
 * per entity, in the order of the model's entities.
 */
#include "platform/store/ObjectContext.h"

#include "platform/foundation/Exception.h"
#include "platform/store/ObjectRegistry.h"
#include "platform/store/StoreConnection.h"
#include "platform/store/StoreError.h"
#include "platform/store/StoreSchema.h"
#include "platform/store/StoreValues.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>

namespace platform {

namespace {

// Never destroyed: stores are used on any thread until the process ends.
const std::string& primaryKeyColumn() {
    static const auto* name = new std::string(quotedName(kStorePrimaryKey));
    return *name;
}

// Returns false in each case, so that a caller can report the error and fail in one return
// statement.
bool invalidRequest(ErrorPtr* error, const std::string& why) {
    if (error)
        *error = makeObjectStoreError(kObjectStoreInvalidRequestError, "Invalid fetch: " + why);
    return false;
}

// The columns of a row: the primary key, the attributes, the to-one relationships.
std::vector<std::string> rowColumns(const EntityDescription& entity) {
    // The order here is a contract: the SQL texts built in the constructor, the reads in readRow()
    // and the bindings in write() and writeRows() all count columns in this order. A to-many
    // relationship has no column; its members lie in a join table.
    std::vector<std::string> columns;
    for (const auto& attribute : entity.attributes)
        columns.push_back(quotedName(attribute.name));
    for (const auto& relationship : entity.relationships) {
        if (!relationship.toMany)
            columns.push_back(quotedName(relationship.name));
    }
    return columns;
}

// Rows written by one statement of insertRows(), at most, and the fewest values the engine
// takes in one statement (its limit in every release).
constexpr size_t kRowsPerInsert = 32;
constexpr size_t kValuesPerStatement = 999;

void refuseInsert(ErrorPtr* error, const std::string& why) {
    if (error)
        *error = makeObjectStoreError(kObjectStoreInvalidRequestError, "Invalid insert: " + why);
}

const char* comparisonSQL(Predicate::Operator op) {
    switch (op) {
    case Predicate::Operator::Equal:
        return " = ?";
    case Predicate::Operator::NotEqual:
        // "IS NOT" rather than "<>": against a row whose column is NULL, "<>" gives NULL and the
        // row would be left out, while a row without a value does differ from the value asked
        // about.
        return " IS NOT ?";
    case Predicate::Operator::Less:
        return " < ?";
    case Predicate::Operator::LessOrEqual:
        return " <= ?";
    case Predicate::Operator::Greater:
        return " > ?";
    case Predicate::Operator::GreaterOrEqual:
        return " >= ?";
    }
    return " = ?";
}

// Turns a predicate tree into the text of a WHERE condition. Values do not enter the text: each
// becomes a "?" and is appended to the arguments at the same moment, so the nth placeholder
// belongs to the nth argument. Keys enter the text only once column() has found them in the
// entity. After a failure the text and the arguments may be half built, and the caller drops both.
class PredicateCompiler {
public:
    PredicateCompiler(const EntityDescription& entity, const std::string& storeIdentifier,
                      std::vector<Value>& arguments)
        : entity_(entity), storeIdentifier_(storeIdentifier), arguments_(arguments) {}

    bool compile(const Predicate& predicate, std::string& sql, ErrorPtr* error) {
        switch (predicate.kind()) {
        case Predicate::Kind::True:
            sql += "1";
            return true;
        case Predicate::Kind::Comparison:
            return comparison(predicate, sql, error);
        case Predicate::Kind::In:
            return inList(predicate, sql, error);
        case Predicate::Kind::And:
        case Predicate::Kind::Or: {
            const bool conjunction = predicate.kind() == Predicate::Kind::And;
            // An empty conjunction holds for every row and an empty disjunction for none. Without
            // this case the text would be "()", which is no SQL.
            if (predicate.operands().empty()) {
                sql += conjunction ? "1" : "0";
                return true;
            }
            // The brackets keep the shape of the tree whatever the precedence of the operators:
            // And(Or(a, b), c) becomes "((a OR b) AND c)". Without them AND would bind tighter
            // than OR and the condition would mean something else.
            sql += "(";
            for (size_t i = 0; i < predicate.operands().size(); ++i) {
                if (i)
                    sql += conjunction ? " AND " : " OR ";
                if (!compile(predicate.operands()[i], sql, error))
                    return false;
            }
            sql += ")";
            return true;
        }
        case Predicate::Kind::Not:
            // Takes for granted that the predicate has an operand: front() has no meaning on an
            // empty list. The brackets make NOT cover the whole operand.
            sql += "NOT (";
            if (!compile(predicate.operands().front(), sql, error))
                return false;
            sql += ")";
            return true;
        }
        return invalidRequest(error, "unknown predicate");
    }

    // The column of a key that can be compared or sorted on.
    bool column(const std::string& key, std::string& out, ErrorPtr* error) const {
        // Looked up before the attributes, so this name means the row's key whatever the entity
        // declares.
        if (key == kStorePrimaryKey) {
            out = primaryKeyColumn();
            return true;
        }
        if (const auto* attribute = entity_.attributeNamed(key)) {
            if (attribute->type == AttributeType::Transformable ||
                attribute->type == AttributeType::BinaryData)
                return invalidRequest(error, "key \"" + key + "\" of " + entity_.name + " holds data");
            out = quotedName(key);
            return true;
        }
        // A to-many relationship ends in the error below, as there is no column to compare or sort
        // on.
        const auto* relationship = entity_.relationshipNamed(key);
        if (relationship && !relationship->toMany) {
            out = quotedName(key);
            return true;
        }
        return invalidRequest(error, "entity " + entity_.name + " has no comparable key \"" + key + "\"");
    }

private:
    // The bound value for comparing the key with `value`.
    bool operand(const std::string& key, const Value& value, Value* out, ErrorPtr* error) const {
        if (const auto* attribute = entity_.attributeNamed(key)) {
            // Normalised on a copy, so the request's predicate stays as the caller made it. A
            // value that does not fit the attribute fails the whole fetch instead of matching
            // nothing.
            Value normalized = value;
            if (!normalizeAttributeValue(*attribute, entity_.name, normalized, error))
                return false;
            *out = normalized;
            return true;
        }
        // Reached when no attribute has the key: for a to-one relationship, whose column holds the
        // destination's primary key, and for the primary key itself. Both are compared with an
        // object, an identifier or nil; a plain number is refused at the end.
        if (value.isNil() || value.isNull()) {
            *out = Value();
            return true;
        }
        if (const auto object = value.as<ManagedObject>()) {
            *out = Value(object->objectID()->primaryKey());
            return true;
        }
        if (const auto id = value.as<ObjectID>()) {
            // A primary key means something only within its own store: key 5 of another store
            // would silently match an unrelated row here.
            if (id->storeIdentifier() != storeIdentifier_)
                return invalidRequest(error, "an object identifier of another store");
            *out = Value(id->primaryKey());
            return true;
        }
        return invalidRequest(error, "relationship \"" + key + "\" compared with a value that is no object");
    }

    bool comparison(const Predicate& predicate, std::string& sql, ErrorPtr* error) {
        std::string name;
        Value value;
        if (!column(predicate.key(), name, error) ||
            !operand(predicate.key(), predicate.values().front(), &value, error))
            return false;
        // In SQL nothing equals NULL, not even NULL, so a comparison with nil needs its own text.
        // No argument is added in these branches because the text has no placeholder; adding one
        // would shift every later argument.
        if (value.isNil()) {
            switch (predicate.op()) {
            case Predicate::Operator::Equal:
                sql += name + " IS NULL";
                return true;
            case Predicate::Operator::NotEqual:
                sql += name + " IS NOT NULL";
                return true;
            default:
                sql += "0"; // nothing is ordered against nil
                return true;
            }
        }
        sql += name + comparisonSQL(predicate.op());
        arguments_.push_back(std::move(value));
        return true;
    }

    // Nil elements are taken out of the list, since IN does not find NULL, and come back as a
    // separate test. The elements 1, nil, 3 give "(name IN (?, ?) OR name IS NULL)" with two
    // arguments; nil alone gives "(0 OR name IS NULL)"; no elements give "(0)", which matches no
    // row.
    bool inList(const Predicate& predicate, std::string& sql, ErrorPtr* error) {
        std::string name;
        if (!column(predicate.key(), name, error))
            return false;
        std::string placeholders;
        bool matchesNil = false;
        for (const auto& element : predicate.values()) {
            Value value;
            if (!operand(predicate.key(), element, &value, error))
                return false;
            if (value.isNil()) {
                matchesNil = true;
                continue;
            }
            placeholders += placeholders.empty() ? "?" : ", ?";
            arguments_.push_back(std::move(value));
        }
        sql += "(" + (placeholders.empty() ? std::string("0") : name + " IN (" + placeholders + ")");
        sql += matchesNil ? " OR " + name + " IS NULL)" : ")";
        return true;
    }

    const EntityDescription& entity_;
    const std::string& storeIdentifier_;
    std::vector<Value>& arguments_;
};

// Allocates an object's block with `roomSize` bytes after it for its values:
// the object, its control block and its values are one heap block. Where the
// room begins goes to `*room`, which the object's constructor reads next.
template <class T> struct WithRoomAfter {
    using value_type = T;

    // The allocator only carries the size and the address to report to; it owns nothing.
    // std::allocate_shared converts it, through the constructor below, to an allocator for its own
    // block type, and the copy reports to the same address.
    WithRoomAfter(size_t roomSize, std::byte** room) : roomSize(roomSize), room(room) {}
    template <class U>
    WithRoomAfter(const WithRoomAfter<U>& other) noexcept : roomSize(other.roomSize), room(other.room) {}

    // The bytes up to where the room begins: the size rounded up to the alignment of operator new,
    // so that the values after it are aligned too. With an alignment of 16 and a T of 200 bytes
    // this is (200 + 15) / 16 * 16 = 208. T is the type the allocator was converted to, so the
    // control block is counted as well.
    static size_t head(size_t n) {
        constexpr size_t alignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
        static_assert(alignof(T) <= alignment);
        return (n * sizeof(T) + alignment - 1) / alignment * alignment;
    }
    T* allocate(size_t n) {
        auto* block = static_cast<std::byte*>(::operator new(head(n) + roomSize));
        *room = block + head(n);
        return reinterpret_cast<T*>(block);
    }
    // Must not use `room`: it points at a local variable of newObject(), long gone when the last
    // reference to an object is dropped. The count passed in says nothing of the room behind the
    // object, so the block is released without a size.
    void deallocate(T* block, size_t) noexcept { ::operator delete(static_cast<void*>(block)); }
    template <class U> bool operator==(const WithRoomAfter<U>& other) const noexcept {
        return roomSize == other.roomSize && room == other.room;
    }

    size_t roomSize;
    std::byte** room;
};

} // namespace

// One per entity, from primary key to object. The entries are weak (fetch() locks them), so a
// registry does not keep an object alive; an unchanged object goes when its last user lets go of
// it.
class ObjectContext::Registry : public ObjectRegistry<ManagedObject> {};

// The context has to be owned by a shared_ptr, because newObject() hands weak_from_this() to each
// object it makes.
std::shared_ptr<ObjectContext> ObjectContext::make(PersistentStorePtr store) {
    return std::shared_ptr<ObjectContext>(new ObjectContext(std::move(store)));
}

ObjectContext::ObjectContext(PersistentStorePtr store)
    : store_(std::move(store)), connection_(store_->connection()) {
    // Two contexts on one connection would share one transaction.
    if (!store_->attachContext())
        Exception::raise(kInternalInconsistencyException,
                         "the store " + store_->path() + " already has a context");
    // These lists run side by side with the model's entities and are indexed by
    // EntityDescription::index, as are the names and SQL texts added in the loop below.
    const auto& entities = store_->model().entities();
    lastPrimaryKey_.assign(entities.size(), 0);
    primaryKeyChecked_.assign(entities.size(), false);
    registries_.resize(entities.size());
    for (const auto& entity : entities) {
        // The names hold the model: an object (or identifier) that outlives its
        // context and store still has its entity description.
        struct Shared {
            ObjectModelPtr model;
            ObjectID::Names names;
        };
        auto shared = std::make_shared<const Shared>(Shared{store_->sharedModel(), {store_->identifier(), entity.name}});
        // The aliasing constructor: the pointer leads to the names but shares ownership of the
        // whole block, and so of the model.
        names_.emplace_back(shared, &shared->names);
        const auto columns = rowColumns(entity);
        // For an entity with the columns a and b and the key k, the insert reads "(k, a, b) VALUES
        // (?, ?, ?)" and the update "SET a = ?, b = ? WHERE k = ?". The key is therefore the first
        // parameter of an insert and the last of an update, which write() relies on.
        EntitySQL sql;
        sql.columns = primaryKeyColumn();
        std::string placeholders = "?";
        std::string assignments;
        for (const auto& column : columns) {
            sql.columns += ", " + column;
            placeholders += ", ?";
            assignments += (assignments.empty() ? "" : ", ") + column + " = ?";
        }
        const std::string table = quotedName(entity.name);
        sql.rowValues = "(" + placeholders + ")";
        sql.insert = "INSERT INTO " + table + " (" + sql.columns + ") VALUES " + sql.rowValues;
        // Empty when the entity has neither attributes nor to-one relationships, as "SET" with
        // nothing after it is no SQL. write() tests for this and then writes only the members.
        sql.update = assignments.empty()
                         ? std::string()
                         : "UPDATE " + table + " SET " + assignments + " WHERE " + primaryKeyColumn() + " = ?";
        sql.selectOne = "SELECT " + sql.columns + " FROM " + table + " WHERE " + primaryKeyColumn() + " = ?";
        sql.hasToMany = std::any_of(entity.relationships.begin(), entity.relationships.end(),
                                    [](const auto& relationship) { return relationship.toMany; });
        sql_.push_back(std::move(sql));
    }
}

ObjectContext::~ObjectContext() {
    // The last owner lets go wherever it is; the rollback is its last use.
    connection_.handOver();
    if (connection_.inTransaction())
        connection_.execute("ROLLBACK", {}, nullptr);
    // Comes after the rollback: from here on another context may attach to the store, and it must
    // not begin inside this one's transaction.
    store_->detachContext();
}

// --- objects --------------------------------------------------------------

ManagedObjectPtr ObjectContext::newObject(const EntityDescription& entity, int64_t primaryKey) {
    // Filled in by allocate() and read by the object's constructor afterwards. The constructor
    // gets the address and not the value, because the arguments are evaluated before the block
    // exists and the value would still be null. The object is not registered here; that is left to
    // the caller.
    std::byte* room = nullptr;
    return std::allocate_shared<ManagedObject>(WithRoomAfter<ManagedObject>(ManagedObject::storageSize(entity), &room),
                                               weak_from_this(), entity, names_[entity.index], primaryKey, &room);
}

// Must be called only for a key without a live object: the entry is overwritten, and two objects
// would then stand for one row. objectFor() looks first, and insertObject() passes a new key.
ManagedObjectPtr ObjectContext::makeObject(const EntityDescription& entity, int64_t primaryKey) {
    auto object = newObject(entity, primaryKey);
    registries_[entity.index].entry(primaryKey) = object;
    return object;
}

ManagedObjectPtr ObjectContext::registered(size_t entity, int64_t primaryKey) {
    return registries_[entity].find(primaryKey);
}

void ObjectContext::readRow(ManagedObject& object, const StoreStatement& row) {
    const EntityDescription& entity = object.entity();
    // Column 0 is the primary key, which the object already has; the rest follow in the order of
    // rowColumns().
    int column = 1;
    for (size_t i = 0; i < entity.attributes.size(); ++i)
        object.attributes()[i] = readColumn(entity.attributes[i], row, column++);
    for (size_t i = 0; i < entity.relationships.size(); ++i) {
        if (entity.relationships[i].toMany) {
            // Marks the list as not loaded, so that members() reads it from the join table when it
            // is next asked for.
            object.toMany()[i].reset();
        } else {
            // NULL becomes 0, the mark for no destination. Only this branch moves on to the next
            // column, since a to-many relationship has none.
            object.toOne()[i] = row.isNull(column) ? 0 : row.int64At(column);
            ++column;
        }
    }
}

// A live object is returned as it is, with its unsaved values and without a look at the store. It
// may be one that is deleted but not yet saved, as such an object stays registered; callers that
// must not hand it out test isDeleted(). Null means no row or a failed read, told apart by the
// error.
ManagedObjectPtr ObjectContext::objectFor(size_t entityIndex, int64_t primaryKey, ErrorPtr* error) {
    if (auto object = registered(entityIndex, primaryKey))
        return object;
    const EntityDescription& entity = store_->model().entities()[entityIndex];
    auto row = connection_.prepare(sql_[entityIndex].selectOne, error);
    bool found = false;
    if (!row || !row->bind(1, Value(primaryKey), error) || !row->step(&found, error))
        return nullptr;
    if (!found) {
        if (error)
            *error = makeObjectStoreError(kObjectStoreObjectNotFoundError,
                                          "No " + entity.name + " with key " + std::to_string(primaryKey));
        return nullptr;
    }
    auto object = makeObject(entity, primaryKey);
    readRow(*object, *row);
    object->rowExists_ = object->committedRow_ = true;
    return object;
}

// Overwrites the attributes and to-one destinations with the stored ones and forgets the loaded
// to-many lists. The state flags are left to the caller. False covers both a missing row and one
// that could not be read.
bool ObjectContext::reload(ManagedObject& object) {
    const EntityDescription& entity = object.entity();
    auto row = connection_.prepare(sql_[entity.index].selectOne, nullptr);
    bool found = false;
    if (!row || !row->bind(1, Value(object.primaryKey_), nullptr) || !row->step(&found, nullptr) ||
        !found)
        return false;
    readRow(object, *row);
    return true;
}

ManagedObjectPtr ObjectContext::existingObject(const ObjectID& id, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    // The entity is looked up by the name in the identifier, so an identifier naming an entity the
    // model lacks fails here as one of another store does.
    const EntityDescription* entity = store_->model().entityNamed(id.entityName());
    if (!entity || id.storeIdentifier() != store_->identifier()) {
        if (error)
            *error = makeObjectStoreError(kObjectStoreObjectNotFoundError,
                                          "The identifier " + id.description() + " is not of this store");
        return nullptr;
    }
    auto object = objectFor(entity->index, id.primaryKey(), error);
    // Until the next save a deleted object is still registered, so objectFor() can return it.
    if (object && object->isDeleted()) {
        if (error)
            *error = makeObjectStoreError(kObjectStoreObjectNotFoundError, id.description() + " was deleted");
        return nullptr;
    }
    return object;
}

// Rows of insertRows() have no object behind them and cannot be written again once their
// transaction is undone. A count above zero without an open transaction means just that. The mark
// stays until rollback(), and save() refuses meanwhile, so that the loss does not pass for a
// successful save.
void ObjectContext::noteLostRows() {
    if (unsavedRows_ > 0 && !connection_.inTransaction()) {
        rowsLost_ = true;
        unsavedRows_ = 0;
    }
}

bool ObjectContext::beginWriting(ErrorPtr* error) {
    // The engine undoes a transaction by itself after some failures: rows written
    // straight into it must not pass for saved when a new one begins.
    noteLostRows();
    if (connection_.inTransaction())
        return true;
    // IMMEDIATE takes SQLite's write lock now, so a lock held by another connection shows here,
    // before anything was written, and not at a later statement.
    if (!connection_.execute("BEGIN IMMEDIATE", {}, error))
        return false;
    // Between two transactions another connection may have added rows, so the highest key of each
    // entity has to be read again. While this one holds the write lock nobody else can add any,
    // and one reading per transaction is enough.
    std::fill(primaryKeyChecked_.begin(), primaryKeyChecked_.end(), false);
    return true;
}

// Has to run inside the transaction opened by beginWriting(), which decides when the highest key
// is read again. If the sequence says 41 and the table's maximum is 40, the first call gives 42
// and the next gives 43 without a query.
bool ObjectContext::nextPrimaryKey(const EntityDescription& entity, int64_t* key, ErrorPtr* error) {
    if (!primaryKeyChecked_[entity.index]) {
        // Keys are never reused: the engine's sequence remembers keys of rows
        // deleted since, the table's maximum covers rows written with a key.
        Value highest;
        if (!connection_.queryValue("SELECT max(ifnull((SELECT seq FROM sqlite_sequence WHERE name = ?), 0), "
                                    "ifnull((SELECT max(" +
                                        primaryKeyColumn() + ") FROM " + quotedName(entity.name) + "), 0))",
                                    {entity.name}, &highest, error))
            return false;
        // The context's own last key counts too: after a rollback the store may know nothing of
        // keys already handed out, and the identifiers made from them may still be in use.
        lastPrimaryKey_[entity.index] = std::max(lastPrimaryKey_[entity.index], highest.integerValue());
        primaryKeyChecked_[entity.index] = true;
    }
    *key = ++lastPrimaryKey_[entity.index];
    return true;
}

// The transaction is opened at insertion and not at the save, because the identifier is final from
// now on and the key must be taken under the write lock. The row itself is written by the next
// flush.
ManagedObjectPtr ObjectContext::insertObject(const std::string& entityName, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    const EntityDescription* entity = store_->model().entityNamed(entityName);
    if (!entity) {
        invalidRequest(error, "no entity named \"" + entityName + "\"");
        return nullptr;
    }
    int64_t key = 0;
    if (!beginWriting(error) || !nextPrimaryKey(*entity, &key, error))
        return nullptr;
    auto object = makeObject(*entity, key);
    // A new object's lists are empty and loaded, so members() has nothing to query for them.
    for (auto& members : object->toMany())
        members.emplace();
    // Set before markChanged(), which would otherwise mark the object as updated as well.
    object->inserted_ = true;
    markChanged(*object);
    return object;
}

bool ObjectContext::checkRowValues(const EntityDescription& entity, std::span<Value> row,
                                   ErrorPtr* error) const {
    // Normalises the values in place, so the caller's row holds what will be written. It stops at
    // the first value that does not fit or is missing.
    for (size_t i = 0; i < entity.attributes.size(); ++i) {
        const AttributeDescription& attribute = entity.attributes[i];
        if (!normalizeAttributeValue(attribute, entity.name, row[i], error))
            return false;
        if (!attribute.optional && row[i].isNil())
            return refuseMissingValue(entity.name, attribute.name, error);
    }
    // insertRows() takes attribute values only, so an entity with a mandatory to-one relationship
    // cannot be filled this way.
    for (const auto& relationship : entity.relationships) {
        if (!relationship.optional && !relationship.toMany)
            return refuseMissingValue(entity.name, relationship.name, error);
    }
    return true;
}

// The text for a number of rows is built once and kept. The plain insert already holds the first
// group of placeholders, so the loop starts at 1: three rows of two columns give "VALUES (?, ?),
// (?, ?), (?, ?)". The count must be at least 1.
const std::string& ObjectContext::multiRowInsert(size_t entity, size_t rows) {
    EntitySQL& sql = sql_[entity];
    std::string& text = sql.multiRowInserts[rows];
    if (text.empty()) {
        text = sql.insert;
        for (size_t row = 1; row < rows; ++row)
            text += ", " + sql.rowValues;
    }
    return text;
}

bool ObjectContext::writeRows(const EntityDescription& entity, std::span<const Value> attributes,
                              int64_t firstKey, ErrorPtr* error) {
    const size_t width = entity.attributes.size();
    // The width must not be 0, and the values must make whole rows; insertRows() checks both
    // before it comes here.
    const size_t rows = attributes.size() / width;
    const int toOneColumns = static_cast<int>(std::count_if(
        entity.relationships.begin(), entity.relationships.end(), [](const auto& r) { return !r.toMany; }));
    // One placeholder per column and row, so the number of columns bounds the rows per statement.
    // With 6 columns 999 / 6 = 166, held at 32; with 51 columns it is 19. Beyond 999 columns the
    // division gives 0, which the clamp raises to 1.
    const size_t columns = 1 + width + static_cast<size_t>(toOneColumns);
    size_t row = 0;
    // Many rows per statement: the engine's work per statement (and per step) is shared by the
    // rows. The rest goes in statements of half as many rows, and so on: a few texts to keep.
    for (size_t perStatement = std::clamp<size_t>(kValuesPerStatement / columns, 1, kRowsPerInsert); perStatement > 0;
         perStatement /= 2) {
        // With 70 rows and 32 per statement, the first pass writes 64; the sizes 16 and 8 are
        // skipped for the 6 rows left, then one statement takes 4 and one takes 2. The last size
        // is 1, so no row is left over.
        if (rows - row < perStatement)
            continue;
        auto statement = connection_.prepare(multiRowInsert(entity.index, perStatement), error);
        if (!statement)
            return false;
        for (; rows - row >= perStatement; row += perStatement) {
            int parameter = 1;
            // Rows lie one after another in `attributes`: value i of row r is at r * width + i,
            // and the key of row r is firstKey + r. The parameter number runs on across the rows
            // of one statement.
            for (size_t r = row; r < row + perStatement; ++r) {
                if (!statement->bind(parameter++, Value(firstKey + static_cast<int64_t>(r)), error))
                    return false;
                for (size_t i = 0; i < width; ++i) {
                    if (!bindAttribute(*statement, parameter++, entity.attributes[i], attributes[r * width + i],
                                       error))
                        return false;
                }
                // To-one relationships stay empty (NULL, as the reset leaves them).
                parameter += toOneColumns;
            }
            if (!statement->run(error))
                return false;
            // Makes the statement ready for the next group of rows, with its parameters empty
            // again.
            statement->reset();
        }
    }
    return true;
}

// Writes whole rows straight into the transaction without making objects, and returns the key of
// the first; the others follow without gaps in the order given. The values are normalised in
// place. The rows are permanent only after save().
std::optional<int64_t> ObjectContext::insertRows(const std::string& entityName, std::span<Value> attributes,
                                                 ErrorPtr* error, const std::function<void(int64_t firstKey)>& keyed) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    const EntityDescription* entity = store_->model().entityNamed(entityName);
    if (!entity) {
        refuseInsert(error, "no entity named \"" + entityName + "\"");
        return std::nullopt;
    }
    const size_t width = entity->attributes.size();
    if (width == 0 || attributes.empty() || attributes.size() % width != 0) {
        refuseInsert(error, std::to_string(attributes.size()) + " values are no whole rows of " + entity->name);
        return std::nullopt;
    }
    const size_t rows = attributes.size() / width;
    // nextPrimaryKey() takes one key and the line below takes the rest: for 3 rows and a first key
    // of 42 the counter ends at 44, and the next insertion gets 45.
    int64_t first = 0;
    if (!beginWriting(error) || !nextPrimaryKey(*entity, &first, error))
        return std::nullopt;
    // The keys are taken whatever follows: a key is never given twice.
    lastPrimaryKey_[entity->index] += static_cast<int64_t>(rows) - 1;
    // Called before the values are checked, so the keys are known while the insertion can still
    // fail. A caller must not take this call as a sign that the rows were written.
    if (keyed)
        keyed(first);
    // Every value is checked before anything is written.
    for (size_t start = 0; start < attributes.size(); start += width) {
        if (!checkRowValues(*entity, attributes.subspan(start, width), error))
            return std::nullopt;
    }
    if (!writeRows(*entity, attributes, first, error)) {
        // Undoes the rows of this call written so far, and those of earlier calls (then lost).
        abandonTransaction();
        return std::nullopt;
    }
    // These rows are in no list of changed objects; this count alone tells save() that there is
    // something to commit.
    unsavedRows_ += rows;
    return first;
}

// Each change goes through here, with two lists to keep. `changed_` covers everything since the
// last save and owns its objects, so a changed object survives when nobody else holds it.
// `pending_` covers what the open transaction lacks and holds bare pointers, which is sound
// because each of its objects is in `changed_` too. The flags keep an object from being listed
// twice.
void ObjectContext::markChanged(ManagedObject& object) {
    if (!object.inserted_ && !object.deleted_)
        object.updated_ = true;
    if (!object.changed_) {
        object.changed_ = true;
        changed_.push_back(std::static_pointer_cast<ManagedObject>(object.shared_from_this()));
    }
    // Tested apart from `changed_`: after a flush an object is still changed but no longer
    // pending, and a further change must list it for writing again.
    if (!object.pending_) {
        object.pending_ = true;
        pending_.push_back(&object);
    }
}

void ObjectContext::setAttributeValue(ManagedObject& object, size_t attribute, Value value) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    object.attributes()[attribute] = std::move(value);
    markChanged(object);
}

void ObjectContext::deleteObject(const ManagedObjectPtr& object) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    // Does nothing for null, for an object already deleted and for one of another context, so
    // deleting twice is harmless.
    if (!object || object->isDeleted() || object->context_.lock().get() != this)
        return;
    const EntityDescription& entity = object->entity();
    for (size_t i = 0; i < entity.relationships.size(); ++i) {
        const auto& relationship = entity.relationships[i];
        if (!relationship.inverse)
            continue;
        // A copy, because unlink() may change the very list being walked when the object is linked
        // to itself, and members() may return the shared list that its next failed read clears.
        std::vector<int64_t> destinations;
        if (relationship.toMany)
            destinations = members(*object, i);
        else if (object->toOne()[i])
            destinations.push_back(object->toOne()[i]);
        for (int64_t key : destinations) {
            if (auto destination = objectFor(relationship.destinationIndex, key, nullptr))
                unlink(*destination, *relationship.inverse, *object);
        }
    }
    // Only a mark: the row goes at the next flush, and the object leaves the registry at the save.
    // Until then rollback() can bring it back.
    object->deleted_ = true;
    markChanged(*object);
}

// --- relationships ----------------------------------------------------------

std::vector<int64_t>& ObjectContext::members(ManagedObject& object, size_t relationship) {
    // Loads the list on first use and returns a reference into the object, so changes made through
    // it are changes to the object. The caller sets the dirty flag and calls markChanged().
    auto& slot = object.toMany()[relationship];
    if (slot)
        return *slot;
    slot.emplace();
    const auto& description = object.entity().relationships[relationship];
    // An object without a row in the transaction has no stored members either, so the empty list
    // is the right answer.
    if (!object.rowExists_)
        return *slot;
    auto rows = connection_.prepare("SELECT \"member\" FROM " +
                                        quotedName(joinTableName(object.entity(), description)) +
                                        " WHERE \"owner\" = ? ORDER BY \"position\"",
                                    nullptr);
    bool row = false;
    bool read = rows && rows->bind(1, Value(object.primaryKey_), nullptr);
    // The loop ends in two ways: no further row leaves `read` true, a failed step makes it false.
    // The test after the loop depends on that difference.
    while (read && (read = rows->step(&row, nullptr)) && row)
        slot->push_back(rows->int64At(0));
    if (!read) {
        // Unreadable now (another connection holds the file): the list stays
        // unloaded, so that no write replaces the stored members with a guess.
        slot.reset();
        // One shared list stands in for any that could not be read, and is emptied each time
        // before it is handed out. The object's own slot stays empty, and writeMembers() passes
        // over such a slot.
        unreadableMembers_.clear();
        return unreadableMembers_;
    }
    return *slot;
}

Value ObjectContext::relationshipValue(const ManagedObject& constObject, size_t relationship) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    // Reading may load a to-many list into the object, which changes what is cached but not what
    // the object says.
    auto& object = const_cast<ManagedObject&>(constObject);
    const auto& description = object.entity().relationships[relationship];
    if (!description.toMany) {
        const int64_t key = object.toOne()[relationship];
        auto destination = key ? objectFor(description.destinationIndex, key, nullptr) : nullptr;
        // A destination that is deleted, gone or unreadable reads as nil, while the key in the
        // object stays as it is.
        return destination && !destination->isDeleted() ? Value(destination) : Value();
    }
    Value list = Value::makeArray();
    // Members that are deleted or cannot be loaded are left out of the result only; the list of
    // keys is not touched, so reading marks nothing as changed.
    for (int64_t key : members(object, relationship)) {
        auto member = objectFor(description.destinationIndex, key, nullptr);
        if (member && !member->isDeleted())
            list.append(Value(member));
    }
    return list;
}

// Makes `owner` a destination of `member`'s relationship `inverse`.
void ObjectContext::link(ManagedObject& member, const RelationshipDescription& inverse,
                         ManagedObject& owner) {
    // Changes only the member's side; the owner's side is the business of setRelationshipValue().
    // It uses the keys directly and does not call back into the setter, which would go round in
    // circles between the two sides.
    const size_t index = static_cast<size_t>(member.entity().relationshipIndex(inverse.name));
    if (inverse.toMany) {
        auto& list = members(member, index);
        // An owner already in the list is not added again, and the member is not marked as
        // changed.
        if (std::find(list.begin(), list.end(), owner.primaryKey_) != list.end())
            return;
        list.push_back(owner.primaryKey_);
        member.toManyDirty()[index] = true;
        markChanged(member);
        return;
    }
    // A to-one side has room for one owner. If c belongs to B and A takes c among its members, c
    // is first removed from B's list and then points at A. Both B and c end up marked as changed,
    // so both are written.
    const int64_t previous = member.toOne()[index];
    if (previous == owner.primaryKey_)
        return;
    if (previous) {
        // The member leaves its previous owner's side of the relationship.
        if (auto formerOwner = objectFor(inverse.destinationIndex, previous, nullptr))
            unlink(*formerOwner, *inverse.inverse, member);
    }
    member.toOne()[index] = owner.primaryKey_;
    markChanged(member);
}

// Removes `owner` from `member`'s relationship `inverse`.
void ObjectContext::unlink(ManagedObject& member, const RelationshipDescription& inverse,
                           const ManagedObject& owner) {
    // Like link(), this changes one side only. When the two are not linked it returns without
    // marking the member, so an untouched object is not written for nothing.
    const size_t index = static_cast<size_t>(member.entity().relationshipIndex(inverse.name));
    const int64_t key = owner.primaryKey_;
    if (inverse.toMany) {
        auto& list = members(member, index);
        const auto found = std::find(list.begin(), list.end(), key);
        if (found == list.end())
            return;
        list.erase(found);
        member.toManyDirty()[index] = true;
    } else {
        // Cleared only while it still points at this owner. A member that has already moved to
        // another one keeps its new destination.
        if (member.toOne()[index] != key)
            return;
        member.toOne()[index] = 0;
    }
    markChanged(member);
}

void ObjectContext::setRelationshipValue(ManagedObject& object, size_t relationship, const Value& value) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    const auto& description = object.entity().relationships[relationship];
    const RelationshipDescription* inverse = description.inverse;
    if (!description.toMany) {
        const auto destination = value.as<ManagedObject>();
        // 0 stands for no destination, so setting nil takes the same path as setting an object.
        const int64_t key = destination ? destination->primaryKey_ : 0;
        const int64_t previous = object.toOne()[relationship];
        if (previous == key)
            return;
        if (inverse && previous) {
            if (auto former = objectFor(description.destinationIndex, previous, nullptr))
                unlink(*former, *inverse, object);
        }
        // In a one-to-one relationship, suppose 1 points at 2 and now 3 is set to point at 2.
        // Object 3 gets its key here; link() then finds that 2 belonged to 1, clears the side of 1
        // and turns 2 towards 3.
        object.toOne()[relationship] = key;
        markChanged(object);
        if (inverse && destination)
            link(*destination, *inverse, object);
        return;
    }
    // Duplicates are dropped and the first occurrence keeps its place. A value that is no array,
    // such as nil, leaves this empty and so empties the relationship.
    std::vector<ManagedObjectPtr> wanted;
    if (const auto list = value.asArray()) {
        for (const auto& element : *list) {
            auto member = element.as<ManagedObject>();
            if (std::find(wanted.begin(), wanted.end(), member) == wanted.end())
                wanted.push_back(std::move(member));
        }
    }
    // Copied, since the assignment below overwrites the list this reference would lead to, and the
    // old members are still needed to work out who left.
    const std::vector<int64_t> previous = members(object, relationship);
    std::vector<int64_t> keys;
    for (const auto& member : wanted)
        keys.push_back(member->primaryKey_);
    // The order counts: the same members in another order are a change, because their positions
    // are stored. In that case neither loop below finds anything to do.
    if (keys == previous)
        return;
    object.toMany()[relationship] = keys;
    object.toManyDirty()[relationship] = true;
    markChanged(object);
    if (!inverse)
        return;
    // Only the difference reaches the other objects. Going from 1, 2, 3 to 2, 4 unlinks 1 and 3
    // here and links 4 in the loop below; 2 is neither changed nor written.
    for (int64_t key : previous) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end())
            continue;
        if (auto former = objectFor(description.destinationIndex, key, nullptr))
            unlink(*former, *inverse, object);
    }
    for (const auto& member : wanted) {
        if (std::find(previous.begin(), previous.end(), member->primaryKey_) == previous.end())
            link(*member, *inverse, object);
    }
}

// --- writing ----------------------------------------------------------------

bool ObjectContext::writeMembers(const ManagedObject& object, ErrorPtr* error) {
    const EntityDescription& entity = object.entity();
    const Value owner(object.primaryKey_);
    for (size_t i = 0; i < entity.relationships.size(); ++i) {
        // A list that was not changed is left alone in the store. One that is marked but not
        // loaded is skipped as well, since its members are not known and the deletion below would
        // lose them.
        if (!entity.relationships[i].toMany || !object.toManyDirty()[i] || !object.toMany()[i])
            continue;
        const std::string table = quotedName(joinTableName(entity, entity.relationships[i]));
        if (!connection_.execute("DELETE FROM " + table + " WHERE \"owner\" = ?", {owner}, error))
            return false;
        // The stored list is replaced as a whole and numbered from 0, so an insertion or removal
        // in the middle needs no renumbering of single rows. members() reads the list back in this
        // order.
        int64_t position = 0;
        for (int64_t member : *object.toMany()[i]) {
            if (!connection_.execute("INSERT INTO " + table +
                                         " (\"owner\", \"member\", \"position\") VALUES (?, ?, ?)",
                                     {owner, Value(member), Value(position++)}, error))
                return false;
        }
    }
    return true;
}

// The prepared statements of one flush, an insert and an update per entity. They are made when
// first needed and reused for every further object of that entity.
struct ObjectContext::Writes {
    explicit Writes(size_t entities) : inserts(entities), updates(entities) {}
    std::vector<std::unique_ptr<StoreStatement>> inserts;
    std::vector<std::unique_ptr<StoreStatement>> updates;
};

bool ObjectContext::write(ManagedObject& object, Writes& writes, ErrorPtr* error) {
    const EntityDescription& entity = object.entity();
    const Value key(object.primaryKey_);
    if (object.deleted_) {
        // Inserted and deleted again before any flush: there is no row to remove.
        if (!object.rowExists_)
            return true;
        if (!connection_.execute("DELETE FROM " + quotedName(entity.name) + " WHERE " + primaryKeyColumn() + " = ?",
                                 {key}, error))
            return false;
        // The object's own member lists go with its row. Lists of other objects that named it were
        // changed by deleteObject() through the inverse, and are written as changes of those
        // objects.
        for (const auto& relationship : entity.relationships) {
            if (relationship.toMany &&
                !connection_.execute("DELETE FROM " + quotedName(joinTableName(entity, relationship)) +
                                         " WHERE \"owner\" = ?",
                                     {key}, error))
                return false;
        }
        return true;
    }
    // Decided by the row and not by `inserted_`: an object inserted since the last save may
    // already have been written by the flush of a fetch, and a second insert with its key would
    // fail.
    const bool inserting = !object.rowExists_;
    if (!inserting && sql_[entity.index].update.empty())
        return writeMembers(object, error);
    auto& statement = (inserting ? writes.inserts : writes.updates)[entity.index];
    if (!statement)
        statement = connection_.prepare(inserting ? sql_[entity.index].insert : sql_[entity.index].update, error);
    if (!statement)
        return false;
    // The numbering follows the texts of the constructor. With two attributes and one to-one
    // relationship, an insert binds the key as 1, the attributes as 2 and 3 and the destination as
    // 4; an update binds 1, 2, 3 and then the key as 4.
    int parameter = 1;
    if (inserting && !statement->bind(parameter++, key, error))
        return false;
    // The values are bound where they lie: nothing changes them before the reset below.
    for (size_t i = 0; i < entity.attributes.size(); ++i) {
        if (!bindAttribute(*statement, parameter++, entity.attributes[i], object.attributes()[i], error))
            return false;
    }
    for (size_t i = 0; i < entity.relationships.size(); ++i) {
        if (entity.relationships[i].toMany)
            continue;
        const int64_t destination = object.toOne()[i];
        if (!statement->bind(parameter++, destination ? Value(destination) : Value(), error))
            return false;
    }
    if (!inserting && !statement->bind(parameter, key, error))
        return false;
    const bool written = statement->run(error);
    // Runs even when the write failed, and before the result is looked at: the statement still
    // refers to this object's values and is to be used for the next object.
    statement->reset();
    return written && (!sql_[entity.index].hasToMany || writeMembers(object, error));
}

bool ObjectContext::flush(ErrorPtr* error) {
    // With nothing pending no transaction is opened, so fetching from an unchanged context does
    // not take the write lock.
    if (pending_.empty())
        return true;
    if (!beginWriting(error))
        return false;
    bool written = true;
    {
        Writes writes(sql_.size());
        for (ManagedObject* object : pending_) {
            if (!(written = write(*object, writes, error)))
                break;
        }
    } // the flush's statements go before its transaction may be abandoned
    if (!written) {
        abandonTransaction();
        return false;
    }
    // The flags move only after every object was written; a failure halfway leaves them to
    // abandonTransaction(). The rows are now in the transaction but not committed, so `changed_`
    // stays as it is.
    for (ManagedObject* object : pending_) {
        object->rowExists_ = !object->deleted_;
        object->pending_ = false;
        std::fill(object->toManyDirty().begin(), object->toManyDirty().end(), false);
    }
    pending_.clear();
    return true;
}

void ObjectContext::abandonTransaction() {
    // After a failed write the engine may refuse everything until the whole
    // transaction is undone (a full disk does that): undo it, and write every
    // unsaved change again next time. Nothing of it is in the file.
    if (connection_.inTransaction())
        connection_.execute("ROLLBACK", {}, nullptr);
    // Must follow the rollback, since it takes the closed transaction as the sign that rows were
    // lost.
    noteLostRows();
    // The list is rebuilt from `changed_`, which also holds objects written by earlier flushes of
    // the same transaction: their rows are gone too. Clearing the flags first keeps them in step
    // with the list.
    for (ManagedObject* object : pending_)
        object->pending_ = false;
    pending_.clear();
    for (const auto& object : changed_) {
        object->rowExists_ = object->committedRow_;
        object->pending_ = true;
        // Every loaded list counts as changed again, because the join rows that an earlier flush
        // wrote and unmarked were undone as well. A list not loaded has nothing to write.
        for (size_t i = 0; i < object->toMany().size(); ++i)
            object->toManyDirty()[i] = object->toMany()[i].has_value();
        pending_.push_back(object.get());
    }
}

void ObjectContext::detach(ManagedObject& object) {
    // Whoever still holds the object can go on reading its attributes, but it reports itself as
    // deleted and has no context. The key no longer leads to it.
    object.detached_ = true;
    object.pending_ = false;
    object.context_.reset();
    registries_[object.entity().index].erase(object.primaryKey_);
}

bool ObjectContext::save(ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    noteLostRows();
    // Refuses each save until rollback() clears the mark. Saving the remaining objects would make
    // permanent only a part of what the caller inserted.
    if (rowsLost_) {
        if (error)
            *error = makeObjectStoreError(kObjectStoreUnsavedRowsLostError,
                                          "Rows inserted since the last save were undone by a failed write");
        return false;
    }
    if (changed_.empty() && unsavedRows_ == 0)
        return true;
    // Every object is checked before the first is written, so an invalid one leaves the
    // transaction as it was. Deleted objects are exempt: their values no longer matter.
    for (const auto& object : changed_) {
        if (!object->deleted_ && !object->validateForInsert(error))
            return false;
    }
    if (!flush(error))
        return false;
    if (!connection_.execute("COMMIT", {}, error)) {
        // The changes stay listed after a failed commit and are written again by the next save.
        abandonTransaction();
        return false;
    }
    unsavedRows_ = 0;
    // Reached only after the commit, so `committedRow_` states what the file holds; rollback() and
    // abandonTransaction() go back to it.
    for (const auto& object : changed_) {
        if (object->deleted_) {
            detach(*object);
        } else {
            object->committedRow_ = true;
            // Held by this list alone, the object goes with it: its entry first,
            // so that the object is let go of at once, in one visit.
            if (object.use_count() == 1)
                registries_[object->entity().index].erase(object->primaryKey_);
        }
        object->inserted_ = object->updated_ = object->deleted_ = object->changed_ = false;
    }
    // `pending_` is empty since the flush, so no bare pointer is left to the objects that go here.
    changed_.clear();
    for (auto& registry : registries_)
        registry.settle();
    return true;
}

void ObjectContext::rollback() {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    // Comes first, because reload() below must read the committed rows and not those of the
    // transaction.
    if (connection_.inTransaction())
        connection_.execute("ROLLBACK", {}, nullptr);
    unsavedRows_ = 0;
    rowsLost_ = false;
    // The bare pointers go before the references that keep their objects alive.
    pending_.clear();
    // Moved into a local list that keeps the objects alive during the loop. A moved-from vector
    // has no guaranteed content, hence the clear() that follows.
    const auto changed = std::move(changed_);
    changed_.clear();
    for (const auto& object : changed) {
        object->pending_ = object->changed_ = false;
        object->inserted_ = object->updated_ = object->deleted_ = false;
        object->rowExists_ = object->committedRow_;
        std::fill(object->toManyDirty().begin(), object->toManyDirty().end(), false);
        // An object that was never saved has no row to return to and is detached. A changed or
        // deleted one takes its stored values again and is usable as before; if its row cannot be
        // read, it is detached as well.
        if (!object->committedRow_ || !reload(*object))
            detach(*object);
    }
}

// --- fetching ---------------------------------------------------------------

bool ObjectContext::selectSQL(const FetchRequest& request, const EntityDescription*& entity, std::string& sql,
                              std::vector<Value>& arguments, bool counting, ErrorPtr* error) {
    entity = store_->model().entityNamed(request.entityName);
    if (!entity)
        return invalidRequest(error, "no entity named \"" + request.entityName + "\"");
    // The compiler appends the arguments of the condition first; limit and offset are added at the
    // end, as their placeholders come last in the text.
    PredicateCompiler compiler(*entity, store_->identifier(), arguments);
    std::string where;
    if (!compiler.compile(request.predicate, where, error))
        return false;
    std::string order;
    for (const auto& sort : request.sortDescriptors) {
        std::string column;
        if (!compiler.column(sort.key, column, error))
            return false;
        order += column + (sort.ascending ? " ASC, " : " DESC, ");
    }
    // The primary key always comes last in the order. Rows with equal sort values would otherwise
    // have no fixed order, and pages fetched with a limit and an offset could repeat or miss some
    // of them.
    order += primaryKeyColumn();
    sql = "SELECT " + (counting ? std::string("1") : sql_[entity->index].columns) + " FROM " +
          quotedName(entity->name) + " WHERE " + where + " ORDER BY " + order + " LIMIT ? OFFSET ?";
    // SQLite reads a negative limit as none and a negative offset as none: a
    // count past the largest it takes is held at that largest, never wrapped.
    const auto bound = [](size_t count) {
        return Value(static_cast<int64_t>(std::min<size_t>(count, std::numeric_limits<int64_t>::max())));
    };
    // A fetch limit of 0 means no limit and becomes -1; passing the 0 on would return no rows.
    arguments.push_back(request.fetchLimit ? bound(request.fetchLimit) : Value(-1));
    arguments.push_back(bound(request.fetchOffset));
    // Counted around the limited query, so that limit and offset apply: with 10 matching rows, a
    // limit of 4 and an offset of 8 the count is 2. A limit beside count(*) itself would act on
    // the single result row.
    if (counting)
        sql = "SELECT count(*) FROM (" + sql + ")";
    return true;
}

std::optional<std::vector<ManagedObjectPtr>> ObjectContext::fetch(const FetchRequest& request,
                                                                  ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    const EntityDescription* entity = nullptr;
    std::string sql;
    std::vector<Value> arguments;
    // The request is compiled before the flush, so an invalid one fails without writing anything.
    // The flush has to come before the query, or unsaved insertions, changes and deletions would
    // be missing from the result.
    if (!selectSQL(request, entity, sql, arguments, false, error) || !flush(error))
        return std::nullopt;
    auto rows = connection_.prepare(sql, error);
    if (!rows)
        return std::nullopt;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // SQL parameters are numbered from 1, the arguments from 0.
        if (!rows->bind(static_cast<int>(i + 1), arguments[i], error))
            return std::nullopt;
    }
    std::vector<ManagedObjectPtr> objects;
    bool row = false;
    while (true) {
        if (!rows->step(&row, error))
            return std::nullopt;
        if (!row)
            break;
        const int64_t key = rows->int64At(0);
        auto& entry = registries_[entity->index].entry(key);
        auto object = entry.lock();
        // A live object keeps its values and is not read again, so references held elsewhere go on
        // meaning the same object. The new object is stored through `entry` to save a second
        // lookup, so nothing may touch the registry between the two steps.
        if (!object) {
            object = newObject(*entity, key);
            entry = object;
            readRow(*object, *rows);
            object->rowExists_ = object->committedRow_ = true;
        }
        objects.push_back(std::move(object));
    }
    return objects;
}

std::optional<size_t> ObjectContext::count(const FetchRequest& request, ErrorPtr* error) {
    WT_ASSERT_ON_SEQUENCE(thread_, "ObjectContext");
    const EntityDescription* entity = nullptr;
    std::string sql;
    std::vector<Value> arguments;
    Value result;
    // Works like fetch() but makes no objects: the engine counts, and the flush makes unsaved
    // changes count too.
    if (!selectSQL(request, entity, sql, arguments, true, error) || !flush(error) ||
        !connection_.queryValue(sql, arguments, &result, error))
        return std::nullopt;
    return static_cast<size_t>(result.integerValue());
}

} // namespace platform
