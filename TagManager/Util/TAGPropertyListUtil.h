#pragma once
// Small property-list files in the Documents directory, named by plain file
// names. Files are written as binary property lists, atomically, so a reader
// sees the old file or the new one, never a part.

#include "platform/foundation/Value.h"

#include <string>

class TAGPropertyListUtil {
public:
    TAGPropertyListUtil() = delete;

    static std::string plistFilePath(const std::string& name);
    // The file's property list (fresh containers the caller may change), or nil.
    static platform::Value readPropertyList(const std::string& name);
    static bool writePropertyList(const std::string& name, const platform::Value& plist);
    // Writes a copy of the list on a background queue; returns at once.
    static void writePropertyListAsync(const std::string& name, const platform::Value& plist);
    // True when the file was deleted.
    static bool removePropertyList(const std::string& name);
};
