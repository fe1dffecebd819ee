// Arbitrary text to the URL parser and its accessors, resolution and
// percent-decoding: never a crash; an absolute string parses again.

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/URL.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace platform;
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    percentDecode(text);
    static const URL base = *URL::parse("http://a/b/c/d;p?q");
    for (auto url : {URL::parse(text), URL::parse(text, base)}) {
        if (!url)
            continue;
        url->host();
        url->port();
        url->path();
        url->pathComponents();
        url->pathExtension();
        url->deletingLastPathComponent();
        const std::string absolute = url->absoluteString();
        if (!absolute.empty() && !URL::parse(absolute))
            std::abort();
    }
    return 0;
}
