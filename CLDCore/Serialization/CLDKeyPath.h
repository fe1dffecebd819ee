#pragma once
// Reading a value at a dotted key path ("a.b.c") through nested dictionaries,
// shared by the JSON adapter and the XML tree accessors. A component that
// meets an array applies to every item and yields the array of the results
// (an item without a value giving the null placeholder).

#include "platform/foundation/Value.h"

#include <string>
#include <vector>

// The path's components ("" gives one empty component).
std::vector<std::string> cld_keyPathComponents(const std::string& keyPath);

// The value at the path, or nil when a component is missing. A component
// that meets a value that is neither a dictionary nor an array gives nil and
// sets *invalid (when given).
platform::Value cld_valueForKeyPath(const platform::Value& root, const std::string& keyPath,
                                    bool* invalid = nullptr);
