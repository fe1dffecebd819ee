#pragma once
// File operations with errors as values (kPosixErrorDomain, the errno code,
// the path under kFilePathErrorKey). Paths are plain UTF-8 strings.

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class FileManager {
public:
    struct Attributes {
        uint64_t size = 0;          // length in bytes
        uint64_t allocatedSize = 0; // blocks on disk (st_blocks x 512), what a file really costs
        Date modificationDate;
        bool isDirectory = false;
        unsigned permissions = 0; // the mode's permission bits
    };

    static bool fileExists(const std::string& path, bool* isDirectory = nullptr);
    // With intermediates, an existing directory is success, and every directory
    // made on the way gets `permissions` too (less the process's umask, as
    // mkdir does). By default only the user who runs the process may enter
    // them: the application keeps its users' data to itself.
    static bool createDirectory(const std::string& path, bool withIntermediates, ErrorPtr* error = nullptr,
                                unsigned permissions = 0700);
    // Names (not paths) of the entries, sorted; hidden ones (".name") skipped when asked.
    static std::optional<std::vector<std::string>>
    contentsOfDirectory(const std::string& path, bool skipHidden = false, ErrorPtr* error = nullptr);
    static std::optional<Attributes> attributes(const std::string& path, ErrorPtr* error = nullptr);
    static bool setModificationDate(const std::string& path, Date date, ErrorPtr* error = nullptr);

    // Moving and copying never overwrite: an existing destination is an error (EEXIST).
    // Moves across file systems copy and then remove the source.
    static bool moveItem(const std::string& from, const std::string& to, ErrorPtr* error = nullptr);
    static bool copyItem(const std::string& from, const std::string& to, ErrorPtr* error = nullptr);
    // Removes a file or a whole directory tree.
    static bool removeItem(const std::string& path, ErrorPtr* error = nullptr);

    static std::optional<Data> contents(const std::string& path, ErrorPtr* error = nullptr);
    // Writes to a temporary file beside the destination, flushes it to disk and
    // renames it over the destination: readers see the old or the new content,
    // never a part.
    // The file gets `permissions` exactly; by default only its owner may read it.
    static bool writeAtomically(const std::string& path, const Data& data, ErrorPtr* error = nullptr,
                                unsigned permissions = 0600);
    // Puts `replacement` in the place of `original` in one step. With a
    // backup name, the original is kept beside it under that name; otherwise
    // it is removed. If the original does not exist the replacement is just
    // moved there. A replacement on another file system is copied beside
    // the original first. On failure both items stay where they were.
    static bool replaceItem(const std::string& original, const std::string& replacement,
                            const std::string& backupName = {}, ErrorPtr* error = nullptr);
    // A fresh empty directory on the same file system as `path`, for
    // preparing a replacement of it. The caller removes it afterwards.
    static std::optional<std::string> itemReplacementDirectory(const std::string& path,
                                                               ErrorPtr* error = nullptr);
};

} // namespace platform
