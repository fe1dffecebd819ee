// Feeds arbitrary bytes to gunzip: it must return bytes or nothing, never
// crash, hang or read out of bounds, and must respect its output limit.
// Whatever it accepts must compress and decompress back to the same bytes.

#include "CLDCore/Utility/CLDDataGzip.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    constexpr size_t kLimit = 1 << 20;
    const auto unpacked = cldgzip_gunzippedData({bytes, size}, kLimit);
    if (!unpacked)
        return 0;
    if (unpacked->size() > kLimit)
        std::abort();
    if (unpacked->empty())
        return 0;
    const auto again = cldgzip_gzippedData(*unpacked);
    if (!again || cldgzip_gunzippedData(*again) != *unpacked)
        std::abort();
    return 0;
}
