/*
 * Turns object models into SQL text without running any of it: one entry point lays out a new
 * file, the other compares two models and gives the difference. Both append to a single list whose
 * order matters, because a table or column has to exist before the index on it. An entity new to
 * the file goes through the same code in both cases, so it gets the same tables either way. Index
 * and join table names are derived from entity and property names, which lets a later migration
 * find them again.
 */
#include "platform/store/StoreSchema.h"

#include "platform/store/StoreConnection.h"
#include "platform/store/StoreError.h"

namespace platform {

namespace {

const char* columnType(AttributeType type) {
    switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Boolean:
        return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Date:
        return "REAL";
    case AttributeType::String:
        return "TEXT";
    case AttributeType::BinaryData:
    case AttributeType::Transformable:
        return "BLOB";
    }
    // The switch has no default label, so a compiler can warn when a new attribute type is left
    // out of it.
    return "BLOB";
}

// Table Person and column name give an index called _index_Person_name. migrateEntity spells out
// the same pattern when it drops an index, so the two must change together.
std::string indexStatement(const std::string& table, const std::string& column) {
    return "CREATE INDEX IF NOT EXISTS " + quotedName("_index_" + table + "_" + column) + " ON " +
           quotedName(table) + " (" + quotedName(column) + ")";
}

std::string attributeIndex(const EntityDescription& entity, const AttributeDescription& attribute) {
    return indexStatement(entity.name, attribute.name);
}

// SQLite fills the new column with NULL in rows that already exist, which is why migrateEntity
// accepts only optional new attributes.
std::string addColumn(const std::string& table, const std::string& column, const char* type) {
    return "ALTER TABLE " + quotedName(table) + " ADD COLUMN " + quotedName(column) + " " + type;
}

// A to-many relationship gets no column in the entity's own table, only rows here; the index on
// owner finds the rows of one owner without scanning the rest.
void appendToManyTable(const EntityDescription& entity, const RelationshipDescription& relationship,
                       std::vector<std::string>& out) {
    const std::string table = joinTableName(entity, relationship);
    out.push_back(
        "CREATE TABLE " + quotedName(table) +
        " (\"owner\" INTEGER NOT NULL, \"member\" INTEGER NOT NULL, \"position\" INTEGER NOT NULL)");
    out.push_back(indexStatement(table, "owner"));
}

void appendEntity(const EntityDescription& entity, std::vector<std::string>& out) {
    // AUTOINCREMENT keeps SQLite from reusing the key of a deleted row, so an old identifier
    // cannot come to mean a new object. The columns carry no NOT NULL, even for mandatory
    // attributes: that rule has to be enforced before a row is written.
    std::string create = "CREATE TABLE " + quotedName(entity.name) + " (" + quotedName(kStorePrimaryKey) +
                         " INTEGER PRIMARY KEY AUTOINCREMENT";
    for (const auto& attribute : entity.attributes)
        create += ", " + quotedName(attribute.name) + " " + columnType(attribute.type);
    for (const auto& relationship : entity.relationships) {
        if (!relationship.toMany)
            create += ", " + quotedName(relationship.name) + " INTEGER";
    }
    out.push_back(create + ")");
    for (const auto& attribute : entity.attributes) {
        if (attribute.indexed)
            out.push_back(attributeIndex(entity, attribute));
    }
    for (const auto& relationship : entity.relationships) {
        if (relationship.toMany)
            appendToManyTable(entity, relationship, out);
        else
            out.push_back(indexStatement(entity.name, relationship.name));
    }
}

// Returns false so that a failed check can report and leave in one statement; a null error pointer
// just drops the message.
bool incompatible(ErrorPtr* error, const std::string& why) {
    if (error)
        *error = makeObjectStoreError(kObjectStoreIncompatibleVersionError,
                                      "The store was written for an incompatible model: " + why);
    return false;
}

// Appends what `current` adds to `stored` for one entity present in both.
bool migrateEntity(const EntityDescription& stored, const EntityDescription& current,
                   std::vector<std::string>& out, ErrorPtr* error) {
    for (const auto& old : stored.attributes) {
        // Names are the only link between the two models, so a renamed attribute looks like a
        // removed one and is refused.
        const AttributeDescription* now = current.attributeNamed(old.name);
        if (!now)
            return incompatible(error, "attribute " + stored.name + "." + old.name + " was removed");
        if (now->type != old.type)
            return incompatible(error, "attribute " + stored.name + "." + old.name + " changed its type");
        // Existing rows may hold NULL here. The opposite change, mandatory to optional, passes and
        // needs no statement.
        if (old.optional && !now->optional)
            return incompatible(error, "attribute " + stored.name + "." + old.name + " became mandatory");
    }
    for (const auto& old : stored.relationships) {
        const RelationshipDescription* now = current.relationshipNamed(old.name);
        // Any difference refuses the migration, even in ordered or inverseName, which do not
        // affect the SQL built here. A changed toMany would mean moving links between a column and
        // a join table.
        if (!now || now->destinationEntity != old.destinationEntity || now->toMany != old.toMany ||
            now->ordered != old.ordered || now->inverseName != old.inverseName)
            return incompatible(error, "relationship " + stored.name + "." + old.name + " changed");
    }
    for (const auto& attribute : current.attributes) {
        const AttributeDescription* old = stored.attributeNamed(attribute.name);
        if (!old) {
            if (!attribute.optional)
                return incompatible(error, "new attribute " + current.name + "." + attribute.name +
                                               " is mandatory, so the existing rows would not be valid");
            out.push_back(addColumn(current.name, attribute.name, columnType(attribute.type)));
        }
        // Covers both a column added just above and an old one that becomes indexed; the ADD
        // COLUMN, if there is one, is already earlier in the list.
        if (attribute.indexed && (!old || !old->indexed))
            out.push_back(attributeIndex(current, attribute));
        // With IF EXISTS, a name that differs from the one indexStatement built would leave the
        // old index in place without an error.
        if (!attribute.indexed && old && old->indexed)
            out.push_back("DROP INDEX IF EXISTS " +
                          quotedName("_index_" + current.name + "_" + attribute.name));
    }
    for (const auto& relationship : current.relationships) {
        if (stored.relationshipNamed(relationship.name))
            continue;
        if (relationship.toMany) {
            appendToManyTable(current, relationship, out);
        } else {
            out.push_back(addColumn(current.name, relationship.name, "INTEGER"));
            out.push_back(indexStatement(current.name, relationship.name));
        }
    }
    return true;
}

} // namespace

// Entity Person with relationship friends gives _Person_friends. Existing files hold tables under
// these names, so a change to the pattern would cut them off from their links.
std::string joinTableName(const EntityDescription& entity, const RelationshipDescription& relationship) {
    return "_" + entity.name + "_" + relationship.name;
}

std::vector<std::string> schemaStatements(const ObjectModel& model) {
    std::vector<std::string> out;
    for (const auto& entity : model.entities())
        appendEntity(entity, out);
    // The value column has no declared type, so SQLite keeps each value in the kind it was bound
    // with.
    out.push_back(std::string("CREATE TABLE ") + quotedName(kStoreMetadataTable) +
                  " (\"key\" TEXT PRIMARY KEY, \"value\")");
    return out;
}

std::optional<std::vector<std::string>> migrationStatements(const ObjectModel& stored,
                                                            const ObjectModel& current, ErrorPtr* error) {
    std::vector<std::string> out;
    // Walks the stored model because the loop below visits only current entities and would pass
    // over a removed one.
    for (const auto& old : stored.entities()) {
        if (!current.entityNamed(old.name)) {
            incompatible(error, "entity " + old.name + " was removed");
            return std::nullopt;
        }
    }
    for (const auto& entity : current.entities()) {
        const EntityDescription* old = stored.entityNamed(entity.name);
        if (!old) {
            appendEntity(entity, out);
        } else if (!migrateEntity(*old, entity, out, error)) {
            // Statements gathered so far are dropped with the list: the caller gets the whole
            // migration or none of it.
            return std::nullopt;
        }
    }
    return out;
}

} // namespace platform
