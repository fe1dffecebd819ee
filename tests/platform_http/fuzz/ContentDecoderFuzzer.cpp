// Arbitrary compressed bodies through the response decoder, fed in pieces of
// varied sizes to a receiver that now and then asks it to stop: it must never
// crash or read out of bounds, and stopping and resuming must give exactly
// the bytes and the verdict of decoding without pauses.
#include "platform/http/ContentDecoder.h"

#include <cstdlib>
#include <vector>

using platform::http_detail::ContentDecoder;

namespace {

constexpr size_t kMaximumOutput = 4 << 20;

struct Result {
    std::vector<uint8_t> output;
    bool failed = false;
    bool complete = false;
};

Result decode(ContentDecoder::Coding coding, const uint8_t* data, size_t size, size_t piece, unsigned stopEvery) {
    ContentDecoder decoder(coding);
    Result result;
    unsigned calls = 0;
    const ContentDecoder::Sink sink = [&](const uint8_t* bytes, size_t length) {
        if (result.output.size() < kMaximumOutput) result.output.insert(result.output.end(), bytes, bytes + length);
        return stopEvery == 0 || ++calls % stopEvery != 0;
    };
    for (size_t offset = 0; offset < size && !result.failed && result.output.size() < kMaximumOutput; offset += piece) {
        const size_t length = std::min(piece, size - offset);
        auto status = decoder.decode({data + offset, length}, sink);
        while (status == ContentDecoder::Status::Stopped) status = decoder.resume(sink);
        result.failed = status == ContentDecoder::Status::Failed;
    }
    result.complete = decoder.isComplete();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto coding = (data[0] & 1) ? ContentDecoder::Coding::Gzip : ContentDecoder::Coding::Deflate;
    const size_t piece = 1 + (data[0] >> 1) * 37;
    const unsigned stopEvery = data[1] % 4;
    const Result paused = decode(coding, data + 2, size - 2, piece, stopEvery);
    const Result straight = decode(coding, data + 2, size - 2, size, 0);
    if (paused.output.size() >= kMaximumOutput || straight.output.size() >= kMaximumOutput) return 0;
    if (paused.failed != straight.failed) std::abort();
    if (!paused.failed && (paused.output != straight.output || paused.complete != straight.complete)) std::abort();
    return 0;
}
