/*
 * Passes command dictionaries to the keyed archive and back; a decoded value of another kind is
 * replaced by a default-constructed Value.
 */
#include "app/networking/CommandArchive.h"

#include "platform/foundation/KeyedArchive.h"

namespace networking {

std::optional<platform::Data> archiveCommand(const platform::Value& command) {
    return platform::KeyedArchive::encode(command);
}

platform::Value unarchiveCommand(const platform::Data& data) {
    platform::Value value = platform::KeyedArchive::decode(data);
    return value.isDictionary() ? value : platform::Value();
}

} // namespace networking
