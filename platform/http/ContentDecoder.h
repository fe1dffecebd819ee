#pragma once
// Undoes a response's Content-Encoding (gzip or deflate) piece by piece as
// the body arrives, so that nothing but one output buffer is ever held, and
// tells at the end whether the compressed stream was complete: a body cut
// short inside its compressed stream is a failed transfer, not a shorter
// success. Internal to platform/http.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform::http_detail {

class ContentDecoder {
public:
    enum class Coding { Gzip, Deflate };
    // Receives each decoded piece; false to stop before the next one.
    using Sink = std::function<bool(const uint8_t* bytes, size_t length)>;
    enum class Status { Consumed, Stopped, Failed };

    // The coding a Content-Encoding value names; nothing for identity and for
    // codings this decoder does not know (the body is then passed on as it came).
    static std::optional<Coding> codingFor(std::string_view contentEncoding);

    explicit ContentDecoder(Coding coding);
    ~ContentDecoder();
    ContentDecoder(const ContentDecoder&) = delete;
    ContentDecoder& operator=(const ContentDecoder&) = delete;

    // Decodes the bytes into the sink. Stopped: the sink asked to stop and the
    // decoder keeps what it has not decoded yet (resume() goes on with it).
    Status decode(std::span<const uint8_t> input, const Sink& sink);
    Status resume(const Sink& sink);
    bool hasPending() const { return !pending_.empty() || outputMayRemain_; }
    // True when every stream that was started has ended (an empty body too).
    bool isComplete() const {
        return !started_ || (ended_ && !(memberStart_.size() == 1 && memberStart_[0] == 0x1f));
    }

private:
    Status run(const uint8_t* input, size_t length, const Sink& sink);

    struct Stream;
    std::unique_ptr<Stream> stream_;
    Coding coding_;
    std::vector<uint8_t> output_;
    std::vector<uint8_t> pending_;
    // The first byte of a deflate body, kept until the second tells whether
    // a zlib header starts it.
    std::vector<uint8_t> head_;
    // The first bytes after a gzip member, until they show whether another
    // member starts.
    std::vector<uint8_t> memberStart_;
    bool ignoringRest_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool outputMayRemain_ = false;
    bool failed_ = false;
};

} // namespace platform::http_detail
