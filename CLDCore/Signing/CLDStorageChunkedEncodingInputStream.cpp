/*
 * Wraps a body stream and emits its bytes as signed chunks, ending with an empty signed chunk.
 * read frames a chunk directly in the caller's buffer if it fits, and otherwise goes through
 * nextChunk and chunkData_; both paths use readPayload and then frameChunk. The chunks form a
 * chain, each signature covering the one before and the first building on the request's signature,
 * so they must be framed once each and in order. The calls that assert on thread_ belong on one
 * sequence.
 */
#include "CLDCore/Signing/CLDStorageChunkedEncodingInputStream.h"

#include "CLDCore/Utility/CLDLogger.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kChunkAlgorithm = "CLD4-HMAC-SHA256-PAYLOAD";
constexpr const char* kSignatureField = ";chunk-signature=";
constexpr size_t kSignatureLength = 64;
// Chunks stay below 16 MiB so that their length always takes six hex digits
// and the header its fixed size.
constexpr size_t kMaxChunkSize = 0xFFFFFF;
// Six length digits, the 17 characters of kSignatureField, 64 signature digits and a line break
// make 89 bytes. The payload is read at this offset before its header exists, so the size must not
// vary.
constexpr size_t kHeaderLength = 6 + 17 + kSignatureLength + 2;
// The smallest payload a chunk carries, whatever the reader's buffer: a
// small buffer then takes one chunk over several reads.
constexpr size_t kMinChunkSize = 1024;

// Counts one digit per four bits, but at least six, to match the zero-padded length in the header:
// 0 and 0xFFFFFF both give 6, 0x1000000 gives 7.
size_t hexDigits(uint64_t value) {
    size_t digits = 1;
    while (value >>= 4) ++digits;
    return std::max<size_t>(digits, 6);
}

} // namespace

// priorSha256_ is copied from the member because the parameter has been moved from;
// headerSignature_ must therefore be declared before it in the class.
CLDStorageChunkedEncodingInputStream::CLDStorageChunkedEncodingInputStream(std::shared_ptr<platform::BodyStream> source,
                                                                           std::string date, std::string scope,
                                                                           CLDBytes kSigning, std::string headerSignature)
    : source_(std::move(source)), date_(std::move(date)), scope_(std::move(scope)), kSigning_(std::move(kSigning)),
      headerSignature_(std::move(headerSignature)), priorSha256_(headerSignature_) {}

bool CLDStorageChunkedEncodingInputStream::open() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDStorageChunkedEncodingInputStream");
    return source_->open();
}

bool CLDStorageChunkedEncodingInputStream::rewind() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDStorageChunkedEncodingInputStream");
    // A failed stream stays failed, even if its source could be rewound. The source goes first, so
    // a refusal leaves the chunk state as it was.
    if (failed_ || !source_->rewind()) return false;
    // The chain starts again from the request's signature, which lets a repeated body match the
    // "Authorization" header already computed.
    priorSha256_ = headerSignature_;
    chunkLength_ = 0;
    location_ = 0;
    endOfStream_ = false;
    totalLengthOfChunkSignatureSent_ = 0;
    return true;
}

void CLDStorageChunkedEncodingInputStream::close() {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDStorageChunkedEncodingInputStream");
    source_->close();
}

std::string CLDStorageChunkedEncodingInputStream::error() const {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDStorageChunkedEncodingInputStream");
    const std::string sourceError = source_->error();
    // The source's own message has priority; the general text below serves only when reading
    // failed and the source gives no reason.
    if (!sourceError.empty() || !failed_) return sourceError;
    return "the upload's source stream could not be read";
}

int64_t CLDStorageChunkedEncodingInputStream::oneChunkedDataSize(int64_t n) {
    // Adds the length digits, the signature field, the signature and two line breaks: 91 bytes for
    // payloads up to 0xFFFFFF, so 1024 becomes 1115.
    return n + static_cast<int64_t>(hexDigits(static_cast<uint64_t>(n)) + std::strlen(kSignatureField) + kSignatureLength + 2 + 2);
}

int64_t CLDStorageChunkedEncodingInputStream::computeContentLengthForChunkedData(int64_t length, int64_t chunkSize) {
    if (chunkSize <= 0) return -1;
    // Full chunks, then a shorter one for the remainder, then the empty last one. A length of 2500
    // in chunks of 1024 gives 2 * 1115 + 543 + 91 = 2864.
    int64_t total = (length / chunkSize) * oneChunkedDataSize(chunkSize);
    if (length % chunkSize != 0) total += oneChunkedDataSize(length % chunkSize);
    return total + oneChunkedDataSize(0);
}

ptrdiff_t CLDStorageChunkedEncodingInputStream::read(uint8_t* buffer, size_t maxLength) {
    WT_ASSERT_ON_SEQUENCE(thread_, "CLDStorageChunkedEncodingInputStream");
    if (failed_) return -1;
    if (maxLength == 0) return 0;
    // Per stream: a full chunk fills this reader's buffer exactly.
    chunkSize_ = std::clamp(maxLength > kFramingSize ? maxLength - kFramingSize : 0, kMinChunkSize, kMaxChunkSize);
    // The buffered chunk is used up, or there is none. The end is checked only now, so a last
    // chunk that is still partly unread is delivered first.
    if (location_ >= chunkLength_) {
        if (endOfStream_) return 0;
        // A whole chunk fits: it is read, signed and framed in the reader's own buffer.
        if (maxLength >= kHeaderLength + chunkSize_ + 2) {
            const ptrdiff_t count = readPayload(buffer + kHeaderLength);
            return count < 0 ? -1 : static_cast<ptrdiff_t>(frameChunk(buffer, static_cast<size_t>(count)));
        }
        if (!nextChunk()) return failed_ ? -1 : 0;
        location_ = 0;
    }
    // With a 512-byte buffer and a full chunk of 1024, the 1115 framed bytes leave in reads of
    // 512, 512 and 91.
    const size_t count = std::min(maxLength, chunkLength_ - location_);
    std::memcpy(buffer, chunkData_.data() + location_, count);
    location_ += count;
    return static_cast<ptrdiff_t>(count);
}

ptrdiff_t CLDStorageChunkedEncodingInputStream::readPayload(uint8_t* payload) {
    const ptrdiff_t count = source_->read(payload, chunkSize_);
    if (count < 0) {
        failed_ = true;
        endOfStream_ = true;
        CLDLog(CLDLogLevelError, "stream read failed: %s", source_->error().c_str());
        return -1;
    }
    // Marks the end but still returns 0 as a valid count, so the caller frames the empty last
    // chunk; the following read then reports the end.
    if (count == 0) endOfStream_ = true;
    CLDLog(CLDLogLevelDebug, "stream read: %ld, chunk size: %lu", static_cast<long>(count),
           static_cast<unsigned long>(static_cast<size_t>(count) + kFramingSize));
    return count;
}

bool CLDStorageChunkedEncodingInputStream::nextChunk() {
    if (endOfStream_) return false;
    // The buffer only grows, because the chunk size follows the caller's buffer and may differ
    // between reads.
    if (chunkData_.size() < kHeaderLength + chunkSize_ + 2) chunkData_.resize(kHeaderLength + chunkSize_ + 2);
    const ptrdiff_t count = readPayload(chunkData_.data() + kHeaderLength);
    if (count < 0) return false;
    chunkLength_ = frameChunk(chunkData_.data(), static_cast<size_t>(count));
    return true;
}

size_t CLDStorageChunkedEncodingInputStream::frameChunk(uint8_t* frame, size_t payloadLength) {
    uint8_t* payload = frame + kHeaderLength;
    const std::string payloadHash = CLDSignatureSignerUtility::hexEncode(CLDSignatureSignerUtility::hash({payload, payloadLength}));
    // Includes the previous signature, so a chunk that is dropped, repeated or moved breaks the
    // chain. priorSha256_ is replaced only after this text has been built.
    const std::string stringToSign = std::string(kChunkAlgorithm) + "\n" + date_ + "\n" + scope_ + "\n" + priorSha256_ + "\n" +
                                     CLDSignatureSignerUtility::kEmptyStringSHA256 + "\n" + payloadHash;
    CLDLog(CLDLogLevelDebug, "CLD4 String to Sign: [%s]", stringToSign.c_str());
    priorSha256_ = CLDSignatureSignerUtility::hexEncode(CLDSignatureSignerUtility::sha256HMacWithData(cld_bytesOf(stringToSign), kSigning_));
    // One byte more than the header for the terminating zero of snprintf, which the copy leaves
    // out. A payload of 1024 bytes is announced as "000400".
    char header[kHeaderLength + 1];
    std::snprintf(header, sizeof header, "%06zx%s%s\r\n", payloadLength, kSignatureField, priorSha256_.c_str());
    std::memcpy(frame, header, kHeaderLength);
    payload[payloadLength] = '\r';
    payload[payloadLength + 1] = '\n';
    totalLengthOfChunkSignatureSent_ += static_cast<int64_t>(kFramingSize);
    return kHeaderLength + payloadLength + 2;
}
