// Any packet either decodes or is rejected; what decodes re-encodes to a
// message that decodes to the same records.
#include "platform/net/DnsMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::dns;
    const auto first = decode(data, size);
    if (!first.message) return 0;
    const auto again = decode(encode(*first.message));
    if (!again.message || again.message->answers.size() != first.message->answers.size()) std::abort();
    for (size_t i = 0; i < again.message->answers.size(); ++i) {
        if (!again.message->answers[i].sameRecord(first.message->answers[i])) std::abort();
    }
    return 0;
}
