#pragma once
// Internal to the object store: the SQL layout of a model (see
// PersistentStore.h) and the statements that migrate a file from an earlier
// model. Every name in the text comes from a checked model or is fixed here.

#include "platform/foundation/Error.h"
#include "platform/store/ObjectModel.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kStoreMetadataTable = "_metadata";
inline constexpr const char* kStorePrimaryKey = "_pk";

std::string joinTableName(const EntityDescription& entity, const RelationshipDescription& relationship);

// Tables and indexes of a whole model, then of the metadata table.
std::vector<std::string> schemaStatements(const ObjectModel& model);

// The statements that bring a file written for `stored` to `current`: empty
// when the two match; nullopt with kObjectStoreIncompatibleVersionError when
// `current` does more than add entities, optional attributes and relationships.
std::optional<std::vector<std::string>> migrationStatements(const ObjectModel& stored,
                                                            const ObjectModel& current, ErrorPtr* error);

} // namespace platform
