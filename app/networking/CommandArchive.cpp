#include "app/networking/CommandArchive.h"

#include "platform/foundation/BinaryPropertyList.h"

namespace networking {

std::optional<platform::Data> archiveCommand(const platform::Value& command) {
    return platform::BinaryPropertyList::write(command);
}

platform::Value unarchiveCommand(const platform::Data& data) {
    platform::Value value = platform::BinaryPropertyList::read(data);
    return value.isDictionary() ? value : platform::Value();
}

} // namespace networking
