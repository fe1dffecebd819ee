// Feeds arbitrary bytes to the property-list reader (both forms): a value or
// an error, never a crash.

#include "platform/foundation/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace platform;
    ErrorPtr error;
    PropertyList::read(platform::Data(bytes, bytes + size), nullptr, &error);
    return 0;
}
