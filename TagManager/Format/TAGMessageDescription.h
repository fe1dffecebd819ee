#pragma once
// Descriptions of container messages for log lines: one line, cut to a few
// kilobytes. A container can be megabytes and its text several times that, so
// a message past `kDescribedBytes` is named by its type and size instead of
// being written out as text at all.

#include <cstddef>
#include <string>

class TAGMessageDescription {
public:
    TAGMessageDescription() = delete;

    static constexpr size_t kMaximumLength = 4096;
    // Text is at most a few times a message's encoded size, so up to this size
    // writing it whole before cutting it costs at most about a megabyte.
    static constexpr size_t kDescribedBytes = 256 * 1024;

    // The message's one-line text; past `limit` bytes it ends with
    // "... (cut at <limit> bytes)".
    template <class Message>
    static std::string of(const Message& message, size_t limit = kMaximumLength) {
        const size_t bytes = message.ByteSizeLong();
        if (bytes > kDescribedBytes) return tooLarge(message.GetTypeName(), bytes, limit);
        return cut(message.ShortDebugString(), limit);
    }

    // The same for a message given as its encoding, parsed only when it is described.
    template <class Message>
    static std::string ofEncoding(const std::string& encoding, size_t limit = kMaximumLength) {
        Message message;
        if (encoding.size() > kDescribedBytes) return tooLarge(message.GetTypeName(), encoding.size(), limit);
        message.ParsePartialFromString(encoding);
        return of(message, limit);
    }

private:
    static std::string cut(std::string text, size_t limit);
    static std::string tooLarge(const std::string& type, size_t bytes, size_t limit);
};
