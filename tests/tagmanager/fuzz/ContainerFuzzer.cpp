// Arbitrary bytes as a fetched container: the parse either fails or gives a
// message, and the expansion of its resource either succeeds or reports an
// invalid resource; never a crash, runaway recursion or unbounded memory.
// Expanded values must convert to plain values without failing hard.

#include "TagManager/Format/TAGResourceUtil.h"
#include "TagManager/Format/TAGTypes.h"
#include "TagManager/Util/TAGLog.h"
#include "platform/foundation/Exception.h"

#include "serving.pb.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TAGLog::setLogger(nullptr); // invalid resources are expected here, by the million
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    tagp::TAGPSupplementedResource answer;
    if (!answer.ParseFromArray(bytes, static_cast<int>(size))) return 0;
    try {
        auto expanded = TAGResourceUtil::expandResource(answer.resource());
        for (const std::string& name : expanded->macroNames())
            for (const auto& call : *expanded->macrosByName(name))
                for (const auto& [key, value] : call->properties()) (void)TAGTypes::valueToString(value);
    } catch (const platform::Exception& exception) {
        if (exception.name() != TAGResourceUtil::kInvalidResourceException) __builtin_trap();
    }
    return 0;
}
