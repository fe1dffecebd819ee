#pragma once
// A request body read piece by piece while it is sent. Streams are read on
// the URL-loading worker thread, so a read must not wait for long.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

using Bytes = std::vector<uint8_t>;

class BodyStream {
public:
    virtual ~BodyStream() = default;

    // Prepares the first read; false when the stream cannot be read (see error()).
    virtual bool open() = 0;
    // Bytes copied (at most maxLength), 0 at the end of the body, negative on error.
    virtual ptrdiff_t read(uint8_t* buffer, size_t maxLength) = 0;
    virtual void close() {}
    // Starts an opened body over from its first byte: the request goes out
    // again on a new connection when the one it was sent on closed before
    // any answer (a server's idle time-out). False when the stream cannot
    // (the default); the request then fails instead of sending a cut body.
    virtual bool rewind() { return false; }
    // The number of bytes the stream delivers, when it is known in advance.
    virtual std::optional<int64_t> length() const { return std::nullopt; }
    // A new, unopened stream over the same body, for a request that must be sent
    // again; nothing when the stream cannot be copied.
    virtual std::shared_ptr<BodyStream> copy() const { return nullptr; }
    virtual std::string error() const { return {}; }

    static std::shared_ptr<BodyStream> withData(Bytes data);
    static std::shared_ptr<BodyStream> withFile(std::string path);
};

} // namespace platform
