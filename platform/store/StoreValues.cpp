/*
 * Checks attribute values and carries them into and out of columns. A value is first normalized to
 * its attribute's kind, then bound to a statement, and later read back from a row by the
 * attribute's type. The binding step does not check kinds against the attribute, so it relies on
 * normalization having been done before. Transformable values take a detour through a transformer
 * in both directions, with the keyed archive standing in when the attribute has none.
 */
#include "platform/store/StoreValues.h"

#include "platform/store/StoreConnection.h"
#include "platform/store/StoreError.h"

#include <cmath>
#include <limits>

namespace platform {

namespace {

// The validation key holds the attribute's name alone, while the description also names the
// entity.
bool refuse(ErrorPtr* error, int64_t code, const std::string& entityName,
            const AttributeDescription& attribute, const std::string& why) {
    if (error) {
        *error =
            Error::make(kObjectStoreErrorDomain, code,
                        Value::makeDictionary({{kLocalizedDescriptionKey, "The value of " + entityName + "." +
                                                                              attribute.name + " " + why},
                                               {kObjectStoreValidationKeyErrorKey, attribute.name}}));
    }
    return false;
}

// The result doubles as the test for an integer attribute: Boolean gives false, although its
// column is INTEGER too, and leaves both bounds untouched.
bool integerRange(AttributeType type, int64_t* low, int64_t* high) {
    switch (type) {
    case AttributeType::Integer16:
        *low = std::numeric_limits<int16_t>::min(), *high = std::numeric_limits<int16_t>::max();
        return true;
    case AttributeType::Integer32:
        *low = std::numeric_limits<int32_t>::min(), *high = std::numeric_limits<int32_t>::max();
        return true;
    case AttributeType::Integer64:
        *low = std::numeric_limits<int64_t>::min(), *high = std::numeric_limits<int64_t>::max();
        return true;
    default:
        return false;
    }
}

std::shared_ptr<const StoreValueTransformer> transformerOf(const AttributeDescription& attribute) {
    return attribute.transformer ? attribute.transformer : StoreValueTransformer::keyedArchive();
}

} // namespace

bool normalizeAttributeValue(const AttributeDescription& attribute, const std::string& entityName,
                             Value& value, ErrorPtr* error) {
    // Null and nil become one empty value, which passes for every attribute, mandatory ones
    // included; refuseMissingValue supplies the error for those.
    if (value.isNull())
        value = Value();
    if (value.isNil())
        return true;
    int64_t low = 0, high = 0;
    if (integerRange(attribute.type, &low, &high)) {
        if (value.isReal()) {
            const double real = value.doubleValue();
            // The bounds lie just inside the range of int64_t (about 9.22e18), because casting a
            // double beyond it is undefined. So 3.0 becomes 3, 3.5 is refused, and 1e19 is
            // reported as not a whole number rather than as too large.
            if (!std::isfinite(real) || real != std::trunc(real) || real < -9.2e18 || real > 9.2e18)
                return refuse(error, kObjectStoreValidationValueError, entityName, attribute,
                              "is not a whole number");
            value = Value(static_cast<int64_t>(real));
        }
        if (!value.isBool() && !value.isInteger())
            return refuse(error, kObjectStoreValidationValueError, entityName, attribute, "is not a number");
        const int64_t integer = value.integerValue();
        // For Integer16, 32767 passes and 32768 is refused; for Integer64 the bounds are those of
        // the type itself, so nothing fails here.
        if (integer < low || integer > high)
            return refuse(error, kObjectStoreNumberTooLargeError, entityName, attribute,
                          "does not fit the attribute's width");
        // Wrapped again so that a boolean given to an integer attribute leaves as an integer.
        value = Value(integer);
        return true;
    }
    switch (attribute.type) {
    case AttributeType::Double:
        if (!value.isNumber())
            return refuse(error, kObjectStoreValidationValueError, entityName, attribute, "is not a number");
        value = Value(value.doubleValue());
        return true;
    case AttributeType::Boolean:
        if (!value.isNumber())
            return refuse(error, kObjectStoreValidationValueError, entityName, attribute, "is not a number");
        value = Value(value.boolValue());
        return true;
    case AttributeType::String:
        return value.isString() ||
               refuse(error, kObjectStoreValidationValueError, entityName, attribute, "is not a string");
    case AttributeType::Date:
        return value.isDate() ||
               refuse(error, kObjectStoreValidationValueError, entityName, attribute, "is not a date");
    case AttributeType::BinaryData:
        return value.isData() ||
               refuse(error, kObjectStoreValidationValueError, entityName, attribute, "is not data");
    // Transformable is the one type left at this point: any kind of value passes, and the first
    // chance to refuse it is the encoding in columnValue.
    default:
        return true;
    }
}

bool refuseMissingValue(const std::string& entityName, const std::string& key, ErrorPtr* error) {
    if (error) {
        *error = Error::make(kObjectStoreErrorDomain, kObjectStoreMissingMandatoryPropertyError,
                             Value::makeDictionary({{kLocalizedDescriptionKey, entityName + "." + key + " is a required value."},
                                                    {kObjectStoreValidationKeyErrorKey, key}}));
    }
    return false;
}

bool columnValue(const AttributeDescription& attribute, const Value& value, Value* column, ErrorPtr* error) {
    // An empty transformable value skips the transformer and is stored as NULL, which readColumn
    // returns as nil without decoding.
    if (attribute.type != AttributeType::Transformable || value.isNil()) {
        *column = value;
        return true;
    }
    auto encoded = transformerOf(attribute)->encode(value, error);
    if (!encoded)
        return false;
    *column = Value(std::move(*encoded));
    return true;
}

bool bindAttribute(StoreStatement& statement, int parameter, const AttributeDescription& attribute,
                   const Value& value, ErrorPtr* error) {
    if (attribute.type != AttributeType::Transformable || value.isNil())
        return statement.bindBorrowed(parameter, value, error);
    // The encoded bytes live in a local that is gone on return, so they are bound with a copy;
    // borrowing them would leave the statement pointing at freed memory.
    Value column;
    return columnValue(attribute, value, &column, error) && statement.bind(parameter, column, error);
}

Value readColumn(const AttributeDescription& attribute, const StoreStatement& row, int column) {
    // Has to come before the typed reads, since SQLite returns 0 or empty content for a NULL
    // column and an empty value would turn into a real one.
    if (row.isNull(column))
        return Value();
    switch (attribute.type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
        return Value(row.int64At(column));
    case AttributeType::Double:
        return Value(row.doubleAt(column));
    case AttributeType::Boolean:
        return Value(row.int64At(column) != 0);
    case AttributeType::String:
        return Value(row.textAt(column));
    case AttributeType::Date:
        // Mirrors the binding of dates as seconds since 1970; the two must keep the same unit and
        // epoch.
        return Value(Date::fromUnixTime(row.doubleAt(column)));
    case AttributeType::BinaryData:
        return Value(row.blobAt(column));
    case AttributeType::Transformable:
        // The transformer comes from the model now in use, so it has to understand the bytes that
        // encode wrote into existing files; migrateEntity does not compare transformers.
        return transformerOf(attribute)->decode(row.blobAt(column), nullptr);
    }
    return Value();
}

} // namespace platform
