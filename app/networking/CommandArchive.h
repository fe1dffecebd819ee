#pragma once
// Command dictionaries on the wire: the platform's keyed archive of one
// dictionary. Decoding accepts nothing but a dictionary.

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace networking {

// The keys of a command dictionary: its name, the name of the device that
// sends it, and its payload.
inline constexpr const char* kCommandKey = "commandKey";
inline constexpr const char* kFromKey = "fromKey";
inline constexpr const char* kPayloadKey = "payloadKey";

std::optional<platform::Data> archiveCommand(const platform::Value& command);
// The dictionary in `data`; nil when the data is not an archive of a dictionary.
platform::Value unarchiveCommand(const platform::Data& data);

} // namespace networking
