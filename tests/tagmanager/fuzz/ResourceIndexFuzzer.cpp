// Arbitrary bytes as the encoding of a container resource, as the network and
// the saved copy hand them to the resource index: non-canonical varints,
// unknown fields and groups, fields out of order, lengths past the end. The
// index and the expansion either succeed or report an invalid resource;
// never a crash, runaway recursion or unbounded memory.

#include "ExpandedWalk.h"
#include "QuietLogs.h"

#include "TagManager/Format/TAGResourceUtil.h"
#include "platform/foundation/Exception.h"

#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    quietExpectedLogs(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    auto encoding = std::make_shared<const std::string>(reinterpret_cast<const char*>(bytes), size);
    try {
        walkExpanded(*TAGResourceUtil::expandResource(encoding));
    } catch (const platform::Exception& exception) {
        if (exception.name() != TAGResourceUtil::kInvalidResourceException) __builtin_trap();
    }
    return 0;
}
