#pragma once
// The body of a streamed object-storage upload in the signed "cld-chunked"
// framing: each piece read from the source becomes
//   "<hex length, 6 digits or more>;chunk-signature=<64 hex>\r\n<payload>\r\n"
// whose signature chains on the one before (the request's signature first),
// and a final empty chunk closes the body. One read of the source makes one
// chunk, sized so that a full chunk fills the reader's buffer exactly.
//
// The stream is made by the signer for one send and read by one thread: it
// belongs to the first thread that opens, reads, rewinds or closes it (the
// URL-loading worker; making it binds nothing), and in debug builds another
// thread aborts naming the stream and both threads. The count of framing
// bytes sent is read by progress reports on any thread. A source read error
// ends the body with that error: never a shorter body that looks complete.

#include "CLDCore/Contracts/CLDNetworkingProtocols.h"
#include "CLDCore/Signing/CLDSignatureSignerUtility.h"
#include "platform/runloop/SequenceAffinity.h"

#include <atomic>
#include <memory>
#include <string>

class CLDStorageChunkedEncodingInputStream : public CLDFramedBodyStream {
public:
    // Payload bytes of a chunk before the first read sets the size (a full
    // chunk is then 32,768 bytes).
    static constexpr size_t kDefaultChunkSize = 32677;
    // Framing of one chunk whose payload is below 16 MiB.
    static constexpr size_t kFramingSize = 91;

    // `date` is the request's "X-Cld-Date" text, so chunks are signed at the
    // request's own signing instant.
    CLDStorageChunkedEncodingInputStream(std::shared_ptr<platform::BodyStream> source, std::string date, std::string scope,
                                         CLDBytes kSigning, std::string headerSignature);

    bool open() override;
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override;
    void close() override;
    // From the first chunk again, the chain signed afresh from the request's
    // signature: the same bytes as the first time, when the source starts over.
    bool rewind() override;
    std::string error() const override;
    int64_t totalLengthOfChunkSignatureSent() const override { return totalLengthOfChunkSignatureSent_.load(); }

    // n plus the framing of a chunk of n payload bytes.
    static int64_t oneChunkedDataSize(int64_t n);
    // The framed length of a body of `length` bytes cut into chunks of `chunkSize`.
    static int64_t computeContentLengthForChunkedData(int64_t length, int64_t chunkSize = kDefaultChunkSize);

private:
    // One read of the source into `payload`; its count, or -1 after a failure.
    ptrdiff_t readPayload(uint8_t* payload);
    // Fills chunkData_ with the next framed chunk; false at the end or after a failure.
    bool nextChunk();
    // Signs the payload that follows the header space at `frame` and writes
    // header and trailer around it; the framed length.
    size_t frameChunk(uint8_t* frame, size_t payloadLength);

    const std::shared_ptr<platform::BodyStream> source_;
    const std::string date_;
    const std::string scope_;
    const CLDBytes kSigning_;
    const std::string headerSignature_;
    std::string priorSha256_;
    size_t chunkSize_ = kDefaultChunkSize;
    // The framed bytes of the current chunk when it does not fit the reader's
    // buffer whole; the payload is read straight into it.
    CLDBytes chunkData_;
    size_t chunkLength_ = 0;
    size_t location_ = 0;
    bool endOfStream_ = false;
    bool failed_ = false;
    std::atomic<int64_t> totalLengthOfChunkSignatureSent_{0};
    WT_SEQUENCE_AFFINITY_AT_FIRST_USE(thread_);
};
