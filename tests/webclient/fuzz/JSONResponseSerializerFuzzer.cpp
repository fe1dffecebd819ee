// Arbitrary reply bodies, under varied statuses, content types, charsets and
// options, through the JSON response serializer: it answers with an object,
// an error or neither, and never leaves a null-valued key behind when asked
// to remove them.
#include "webclient/WCURLResponseSerialization.h"

#include <cstdlib>

namespace {

bool hasNullValuedKey(const platform::Value& value, int depth = 0) {
    if (depth > 1000) std::abort();
    if (const auto dictionary = value.asDictionary()) {
        for (const auto& [key, item] : *dictionary) {
            if (!item.hasValue() || hasNullValuedKey(item, depth + 1)) return true;
        }
    } else if (const auto array = value.asArray()) {
        for (const auto& item : *array) {
            if (hasNullValuedKey(item, depth + 1)) return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const int statuses[] = {200, 204, 404, 500};
    static const char* const types[] = {"application/json", "text/json; charset=ISO-8859-1", "text/html", "application/json; charset=UTF-16",
                                        "text/javascript; charset=\"windows-1252\"", nullptr};
    const uint8_t selector = data[0];
    const uint8_t options = data[1];
    platform::HTTPHeaders headers;
    if (const char* type = types[(selector >> 2) % 6]) headers.set("Content-Type", type);
    const auto response = std::make_shared<platform::HTTPURLResponse>("http://fuzz.example/", statuses[selector & 3], headers);

    const auto serializer = WCJSONResponseSerializer::serializerWithReadingOptions(options & 7);
    serializer->setRemovesKeysWithNullValues(options & 8);
    platform::ErrorPtr error;
    const platform::Data body(data + 2, data + size);
    const platform::Value object = serializer->responseObjectForResponse(response, &body, (options & 16) ? nullptr : &error);
    if (error && error->domain().empty()) std::abort();
    if ((options & 8) && object.hasValue() && hasNullValuedKey(object)) std::abort();
    return 0;
}
