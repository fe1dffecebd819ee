// Arbitrary bytes as a fetched container: the parse either fails or gives a
// message, and the expansion of its resource either succeeds or reports an
// invalid resource; never a crash, runaway recursion or unbounded memory.
// Expanded values must convert to plain values without failing hard.

#include "ExpandedWalk.h"
#include "QuietLogs.h"

#include "TagManager/Format/TAGResourceUtil.h"
#include "platform/foundation/Exception.h"

#include "serving.pb.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    quietExpectedLogs(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    tagp::TAGPSupplementedResource answer;
    // The partial parse and the check apart say the same as a whole parse,
    // without the message library logging every missing field.
    if (!answer.ParsePartialFromArray(bytes, static_cast<int>(size)) || !answer.IsInitialized()) return 0;
    try {
        walkExpanded(*TAGResourceUtil::expandResource(answer.resource()));
    } catch (const platform::Exception& exception) {
        if (exception.name() != TAGResourceUtil::kInvalidResourceException) __builtin_trap();
    }
    return 0;
}
