#pragma once
// Replacing a file or directory with a copy of another one so that readers
// see either the old item or the complete new one, never a half-written mix.

#include "platform/foundation/Error.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// How items are moved into place. The system's operations are the default;
// tests substitute failing ones to exercise the recovery paths.
struct CLDRenameOperations {
    // Each returns 0 on success or an errno value.
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Swaps two existing items atomically.
    std::function<int(const std::filesystem::path& first, const std::filesystem::path& second)> exchange;

    static const CLDRenameOperations& system();
};

// Copies `source` next to `destination` (same file system), then swaps the
// copy into place. With a backup name, the old item is kept under that name
// in the destination's directory while the swap happens and removed after.
// Returns false with *error set when the copy or the swap failed. The
// destination is never deleted: if the swap fails half-way and the old item
// cannot be put back, it is left under its backup name and the failure is
// reported and logged.
bool cld_atomicallyCopyItemAtURL(const std::filesystem::path& source,
                                 const std::filesystem::path& destination,
                                 const std::optional<std::string>& backupItemName, platform::ErrorPtr* error,
                                 const CLDRenameOperations& operations = CLDRenameOperations::system());
