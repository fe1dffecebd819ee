#pragma once
// A hit's parameters: wire name ("&t", "&cd" ...) to value. Values are
// strings, numbers, or the null placeholder, which marks a parameter that is
// present but empty and never reaches the wire.

#include "platform/foundation/Value.h"

#include <map>
#include <string>

using ANLParameters = std::map<std::string, platform::Value>;
