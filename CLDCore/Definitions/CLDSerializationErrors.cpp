/*
 * Wraps a domain, a code and a message into one error, with the message as the only dictionary
 * entry.
 */
#include "CLDCore/Definitions/CLDSerializationErrors.h"

platform::ErrorPtr cld_serializationError(const char* domain, int64_t code, const std::string& message) {
    return platform::Error::make(domain, code,
                                 platform::Value::makeDictionary({{platform::kLocalizedDescriptionKey, message}}));
}
