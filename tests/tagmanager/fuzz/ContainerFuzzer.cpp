// Arbitrary bytes as a fetched container: the parse either fails or gives a
// message, and the expansion of its resource either succeeds or reports an
// invalid resource; never a crash, runaway recursion or unbounded memory.
// Expanded values must convert to plain values without failing hard.

#include "ExpandedWalk.h"

#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Exception.h"

#include "serving.pb.h"

#include <google/protobuf/stubs/logging.h>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Invalid resources and unparsable messages are expected here, by the million.
    TAGLog::setLogger(nullptr);
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    tagp::TAGPSupplementedResource answer;
    if (!answer.ParseFromArray(bytes, static_cast<int>(size))) return 0;
    try {
        walkExpanded(*TAGResourceUtil::expandResource(answer.resource()));
    } catch (const platform::Exception& exception) {
        if (exception.name() != TAGResourceUtil::kInvalidResourceException) __builtin_trap();
    }
    return 0;
}
