// Arbitrary bytes to the JSON reader: a value or an error, never a crash.
// Whatever it reads must write back and read again to the same value.

#include "platform/foundation/JSON.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace platform;
    const Value value = JSON::read(Data(bytes, bytes + size), JSON::kReadingFragmentsAllowed);
    if (value.isNil())
        return 0;
    auto text = JSON::write(value, JSON::kWritingFragmentsAllowed);
    if (!text || JSON::read(*text, JSON::kReadingFragmentsAllowed) != value)
        std::abort();
    return 0;
}
