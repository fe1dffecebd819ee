#pragma once
// Descriptions of container messages for log lines: one line, cut to a few
// kilobytes. A container can be megabytes and its text several times that, so
// the text is written only up to the limit, never whole and then cut.

#include <cstddef>
#include <string>

namespace google::protobuf {
class Message;
}

class TAGMessageDescription {
public:
    TAGMessageDescription() = delete;

    static constexpr size_t kMaximumLength = 4096;

    // The message's one-line text; past `limit` bytes it ends with
    // "... (cut at <limit> bytes)".
    static std::string of(const google::protobuf::Message& message, size_t limit = kMaximumLength);
};
