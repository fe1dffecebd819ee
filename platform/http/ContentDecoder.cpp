#include "platform/http/ContentDecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace platform::http_detail {

namespace {

constexpr size_t kOutputPiece = 64 * 1024;
constexpr int kGzipOrZlibWindowBits = 15 + 32; // the header tells which
constexpr int kZlibWindowBits = 15;
constexpr int kRawDeflateWindowBits = -15;
constexpr uint8_t kGzipMagic[2] = {0x1f, 0x8b};

std::string loweredEncoding(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Some servers send "deflate" as a bare deflate stream without the zlib
// header the name promises; the header's check bits tell the two apart.
bool looksLikeZlibHeader(const uint8_t* bytes, size_t length) {
    return length >= 2 && (bytes[0] & 0x0f) == Z_DEFLATED && ((bytes[0] << 8) | bytes[1]) % 31 == 0;
}

} // namespace

struct ContentDecoder::Stream {
    z_stream z{};
    bool initialized = false;
    ~Stream() {
        if (initialized) inflateEnd(&z);
    }
};

std::optional<ContentDecoder::Coding> ContentDecoder::codingFor(std::string_view contentEncoding) {
    const std::string name = loweredEncoding(contentEncoding);
    if (name == "gzip" || name == "x-gzip") return Coding::Gzip;
    if (name == "deflate") return Coding::Deflate;
    return std::nullopt;
}

ContentDecoder::ContentDecoder(Coding coding) : stream_(std::make_unique<Stream>()), coding_(coding), output_(kOutputPiece) {}

ContentDecoder::~ContentDecoder() = default;

ContentDecoder::Status ContentDecoder::decode(std::span<const uint8_t> input, const Sink& sink) {
    if (!stream_->initialized && (!head_.empty() || input.size() < 2)) {
        head_.insert(head_.end(), input.begin(), input.end());
        if (head_.empty()) return Status::Consumed;
        started_ = true;
        if (head_.size() < 2) return Status::Consumed;
        std::vector<uint8_t> first;
        first.swap(head_);
        return run(first.data(), first.size(), sink);
    }
    if (!pending_.empty() || outputMayRemain_) {
        // Bytes held from a stop come first.
        pending_.insert(pending_.end(), input.begin(), input.end());
        return resume(sink);
    }
    return run(input.data(), input.size(), sink);
}

ContentDecoder::Status ContentDecoder::resume(const Sink& sink) {
    std::vector<uint8_t> input;
    input.swap(pending_);
    return run(input.data(), input.size(), sink);
}

ContentDecoder::Status ContentDecoder::run(const uint8_t* input, size_t length, const Sink& sink) {
    if (failed_) return Status::Failed;
    z_stream& z = stream_->z;
    if (!stream_->initialized) {
        if (length == 0) return Status::Consumed;
        const int windowBits = coding_ == Coding::Gzip            ? kGzipOrZlibWindowBits
                               : looksLikeZlibHeader(input, length) ? kZlibWindowBits
                                                                    : kRawDeflateWindowBits;
        if (inflateInit2(&z, windowBits) != Z_OK) {
            failed_ = true;
            return Status::Failed;
        }
        stream_->initialized = true;
    }
    // Pieces of the body are small (the transfer hands them over in buffers
    // of kilobytes); slices keep zlib's 32-bit counters safe all the same.
    size_t offered = 0;
    z.avail_in = 0;
    for (;;) {
        if (z.avail_in == 0 && offered < length) {
            const size_t slice = std::min<size_t>(length - offered, 1u << 30);
            z.next_in = const_cast<Bytef*>(input + offered);
            z.avail_in = static_cast<uInt>(slice);
            offered += slice;
        }
        if (ended_) {
            if (z.avail_in == 0) break;
            // Bytes after the end: a further gzip member (its two magic bytes
            // may come in separate pieces), or trailing bytes that carry
            // nothing and are passed over.
            if (coding_ != Coding::Gzip || ignoringRest_) {
                z.avail_in = 0;
                offered = length;
                break;
            }
            while (z.avail_in > 0 && memberStart_.size() < 2) {
                memberStart_.push_back(*z.next_in++);
                --z.avail_in;
            }
            if (memberStart_.size() < 2) continue;
            if (memberStart_[0] != kGzipMagic[0] || memberStart_[1] != kGzipMagic[1]) {
                ignoringRest_ = true;
                memberStart_.clear();
                z.avail_in = 0;
                offered = length;
                break;
            }
            inflateReset(&z);
            ended_ = false;
            memberStart_.clear();
            // The magic bytes taken out go in first.
            Bytef* const rest = z.next_in;
            const uInt restLength = z.avail_in;
            Bytef magic[2] = {kGzipMagic[0], kGzipMagic[1]};
            z.next_in = magic;
            z.avail_in = 2;
            z.next_out = output_.data();
            z.avail_out = static_cast<uInt>(output_.size());
            if (inflate(&z, Z_NO_FLUSH) != Z_OK || z.avail_in != 0) {
                failed_ = true;
                return Status::Failed;
            }
            z.next_in = rest;
            z.avail_in = restLength;
            continue;
        }
        if (z.avail_in > 0) started_ = true;
        z.next_out = output_.data();
        z.avail_out = static_cast<uInt>(output_.size());
        const int status = inflate(&z, Z_NO_FLUSH);
        const size_t produced = output_.size() - z.avail_out;
        if (status == Z_STREAM_END) {
            ended_ = true;
        } else if (status != Z_OK && status != Z_BUF_ERROR) {
            failed_ = true;
            return Status::Failed;
        }
        // A full output buffer means zlib may hold more for the next call.
        outputMayRemain_ = z.avail_out == 0 && !ended_;
        if (produced > 0 && !sink(output_.data(), produced)) {
            pending_.assign(z.next_in, z.next_in + z.avail_in);
            pending_.insert(pending_.end(), input + offered, input + length);
            return pending_.empty() && !outputMayRemain_ ? Status::Consumed : Status::Stopped;
        }
        if (z.avail_in == 0 && offered == length && !outputMayRemain_) break;
        if (produced == 0 && z.avail_in > 0 && status == Z_BUF_ERROR) {
            failed_ = true; // no progress with input at hand
            return Status::Failed;
        }
    }
    return Status::Consumed;
}

} // namespace platform::http_detail
