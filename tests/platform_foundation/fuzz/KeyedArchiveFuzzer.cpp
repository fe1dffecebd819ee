// Feeds arbitrary bytes to the keyed-archive decoder: it must return a value
// or an error, never crash, hang or read out of bounds. Whatever it accepts
// must archive again and decode to the same value.

#include "platform/foundation/KeyedArchive.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace platform;
    const Data input(bytes, bytes + size);
    ErrorPtr error;
    const Value decoded = KeyedArchive::decode(input, &error);
    if (decoded.isNil())
        return 0;
    auto again = KeyedArchive::encode(decoded);
    if (!again || KeyedArchive::decode(*again) != decoded)
        std::abort();
    return 0;
}
