#pragma once
// Internal to the object store: attribute values between objects and columns.

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/store/ObjectModel.h"

namespace platform {

class StoreStatement;

// Checks a value for the attribute and gives it the attribute's kind (null
// becomes nil, numbers become integers, reals or booleans); false with a
// validation error when it does not fit.
bool normalizeAttributeValue(const AttributeDescription& attribute, const std::string& entityName,
                             Value& value, ErrorPtr* error);
// False with the error of a required attribute or to-one relationship `key` left empty.
bool refuseMissingValue(const std::string& entityName, const std::string& key, ErrorPtr* error);
// What goes into the attribute's column (transformable values encoded).
bool columnValue(const AttributeDescription& attribute, const Value& value, Value* column, ErrorPtr* error);
// Binds what goes into the attribute's column: a value that needs no encoding
// is bound where it lies (StoreStatement::bindBorrowed), so it must stay as it
// is until the statement is reset.
bool bindAttribute(StoreStatement& statement, int parameter, const AttributeDescription& attribute,
                   const Value& value, ErrorPtr* error);
// The attribute's value from a column of a row; a transformable value that
// cannot be decoded reads as nil.
Value readColumn(const AttributeDescription& attribute, const StoreStatement& row, int column);

} // namespace platform
