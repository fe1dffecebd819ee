#pragma once
// Decoded pictures kept on disk, so that a later start maps the pixels of a
// picture instead of decoding it again. An entry is named after its source
// (checksum and length of the encoded bytes) and holds a header that repeats
// them beside the pixel geometry; it is used only when all of them match, the
// geometry is the one the source's own header declares and the file's length
// is exactly the header's plus the pixels'. Entries are
// written to a temporary file, flushed and renamed into place, so a reader
// sees a whole entry or none; a found entry is mapped from a sealed copy of
// its file, so that nothing done to the file later reaches the pixels. The
// directory is held under a byte bound by removing the least recently used
// entries before a new one is written.
// Anything unexpected (a damaged, foreign or short file, a full disk) only
// means decoding as if there were no cache.

#include "platform/ui/Image.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui::detail {

class DecodedPictureCache {
public:
    static constexpr uint64_t kDefaultMaximumBytes = 64ull << 20;

    explicit DecodedPictureCache(std::string directory, uint64_t maximumBytes = kDefaultMaximumBytes);

    // The pixels kept for these encoded bytes, mapped read-only; nullopt when none are kept or the entry
    // does not hold up.
    std::optional<PixelBuffer> find(const std::vector<uint8_t>& encoded) const;
    // Keeps the pixels decoded from these encoded bytes; false when they were not written.
    bool store(const std::vector<uint8_t>& encoded, const PixelBuffer& pixels) const;

    // The file an entry for these encoded bytes lives in.
    std::string entryPath(const std::vector<uint8_t>& encoded) const;

private:
    void makeRoomFor(uint64_t bytes) const;

    std::string directory_;
    uint64_t maximumBytes_;
};

} // namespace platform::ui::detail
