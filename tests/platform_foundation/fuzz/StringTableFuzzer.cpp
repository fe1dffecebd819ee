// Arbitrary text to the string-table reader: a table or nothing, never a crash.

#include "platform/foundation/Bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    platform::Bundle::parseStringTable(std::string_view(reinterpret_cast<const char*>(bytes), size));
    return 0;
}
