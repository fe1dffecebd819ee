#pragma once
// Command dictionaries on the wire: the platform's keyed archive of one
// dictionary. Decoding accepts nothing but a dictionary.

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

#include <optional>

namespace networking {

std::optional<platform::Data> archiveCommand(const platform::Value& command);
// The dictionary in `data`; nil when the data is not an archive of a dictionary.
platform::Value unarchiveCommand(const platform::Data& data);

} // namespace networking
