// Arbitrary bytes as a URL-cache entry file. Half of the inputs get a correct
// checksum first, so that the reader's parsing (not only its checksum test)
// is explored. The reader must never crash, read out of bounds or allocate
// beyond its bounds; whatever it accepts must survive writing and reading again.
#include "platform/http/URLCacheEntry.h"

#include <zlib.h>

#include <cstdlib>
#include <vector>

using namespace platform::http_detail;

namespace {
constexpr uint64_t kMaxBody = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) && file.size() >= kCacheFileHeaderBytes) {
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), file.data() + kCacheFileHeaderBytes,
                                static_cast<uInt>(file.size() - kCacheFileHeaderBytes));
        for (size_t i = 0; i < 4; ++i) file[12 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    const auto entry = decodeCacheEntry(file.data(), file.size(), kMaxBody);
    if (!entry) return 0;
    const auto again = encodeCacheEntry(*entry);
    if (!again) std::abort(); // what was read can be written
    const auto reread = decodeCacheEntry(again->data(), again->size(), kMaxBody);
    if (!reread || reread->key != entry->key || reread->response->data() != entry->response->data() ||
        reread->response->response().statusCode() != entry->response->response().statusCode() ||
        reread->variedRequestFields != entry->variedRequestFields) {
        std::abort();
    }
    return 0;
}
