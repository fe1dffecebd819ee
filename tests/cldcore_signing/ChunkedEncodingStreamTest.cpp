// The signed chunk framing: sizes follow the reader's buffer, signatures
// chain from the request's signature (known answers from an independent
// implementation), and a failing source never yields a body that looks whole.

#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDCore/Signing/CLDStorageChunkedEncodingInputStream.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// The day in this stamp, 20261212, also appears in the scope passed by chunked() and in the key
// from storageKey(). All three feed the signatures, so changing one alone breaks every known
// answer below.
constexpr const char* kChunkDate = "20261212T101530Z";
// The signature of the PUT request built in SignerWrapsAStreamBodyAndSetsTheStreamHeaders, which
// checks that Authorization carries this value. The first chunk is chained to it, so a change to
// that request's URL, headers, date or keys calls for a new seed and new chunk signatures.
constexpr const char* kSeed = "b06b269283d4c2f6f9ae06d7bc314e882f6c7dcf2f41e13e877cee0d9c34f3fd";

// A fixed pattern that repeats every 251 bytes. Since 251 does not divide 32677, two full chunks
// of the 70000-byte body hold different bytes (the second starts 47 steps into the pattern), so
// their signatures also cover which data went into which chunk.
platform::Bytes body(size_t length) {
    platform::Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>((i * 7) % 251);
    return data;
}

// The key holds for one day, region and service, the same three that open the scope string in
// chunked().
CLDBytes storageKey() {
    return CLDSignatureV4Signer::getV4DerivedKey("EXAMPLEKEYexampleSecretKey/0000000000000", "20261212", "us-east-1", "storage");
}

// Builds a stream that frames `source` with the fixed date, scope, key and seed. Only the source
// and the reader's buffer size vary between tests, so output can be compared from one stream to
// another.
std::shared_ptr<CLDStorageChunkedEncodingInputStream> chunked(std::shared_ptr<platform::BodyStream> source) {
    return std::make_shared<CLDStorageChunkedEncodingInputStream>(std::move(source), kChunkDate, "20261212/us-east-1/storage/cld4_request",
                                                                  storageKey(), kSeed);
}

// Everything the stream gives with reads of `capacity`; nothing when a read fails.
std::optional<std::string> drain(platform::BodyStream& stream, size_t capacity) {
    // Opens the stream itself, so callers pass one that is not yet open. The open check is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value.
    std::string out;
    std::vector<uint8_t> buffer(capacity);
    EXPECT_TRUE(stream.open());
    // The bound turns a stream that never reports its end into a failed test instead of a hang;
    // running out of turns gives nullopt, just as a read error does.
    for (int guard = 0; guard < 100000; ++guard) {
        const ptrdiff_t count = stream.read(buffer.data(), buffer.size());
        // Bytes gathered before the error are dropped, so a caller cannot take a partial body for
        // a whole one.
        if (count < 0) return std::nullopt;
        if (count == 0) return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(count));
    }
    return std::nullopt;
}

struct Chunk {
    size_t size;
    std::string signature;
};

// Walks the framing from header to header and returns each chunk's size and signature. The data
// bytes are skipped, not compared; the known signatures stand for them. The final chunk of size 0
// is returned too, so 70000 bytes read with a 32768-byte buffer give four entries, not three.
std::vector<Chunk> parse(const std::string& framed) {
    std::vector<Chunk> chunks;
    size_t position = 0;
    // The size has at least six hex digits and the signature exactly 64, lower case only. Any
    // other header ends the walk early.
    const std::regex header("([0-9a-f]{6,});chunk-signature=([0-9a-f]{64})");
    while (position < framed.size()) {
        const size_t lineEnd = framed.find("\r\n", position);
        std::smatch match;
        const std::string line = framed.substr(position, lineEnd - position);
        if (!std::regex_match(line, match, header)) break;
        const size_t size = std::stoul(match[1], nullptr, 16);
        chunks.push_back({size, match[2]});
        // Steps over the header's CRLF, the data and the CRLF after the data. For an empty final
        // chunk the header is 87 characters, so the next position is 87 + 2 + 0 + 2 = 91.
        position = lineEnd + 2 + size + 2;
    }
    // Catches both a malformed header, which leaves the position short of the end, and a size that
    // points past it.
    EXPECT_EQ(position, framed.size());
    return chunks;
}

// Framing costs 91 bytes a chunk: 6 size digits, 17 for ";chunk-signature=", 64 for the signature
// and two CRLFs. A 32768-byte read thus carries 32768 - 91 = 32677 body bytes, and the third chunk
// holds the remaining 70000 - 2 * 32677 = 4646.
TEST(ChunkedEncodingStreamTest, SeventyThousandBytesInReadsOf32KiB) {
    auto stream = chunked(platform::BodyStream::withData(body(70000)));
    const auto framed = drain(*stream, 32768);
    ASSERT_TRUE(framed);
    const auto chunks = parse(*framed);
    ASSERT_EQ(chunks.size(), 4u);
    const size_t sizes[] = {32677, 32677, 4646, 0};
    const char* signatures[] = {"2a1b48d998267a1c3aa644e386f42f8101ed3e6d018e52a2750b6ba12c9505bc",
                                "421998d88265d9d09cbb861c90694ec59efd246749ad84b716a598850423424c",
                                "f707a391b20e68125828933186046b433662f27756f685dc60e8d0b4891a7460",
                                "464d93f68c8a1caebb25d0e06189881996b1a02fa58a6c3ab9bebe1e9efbe081"};
    // The ASSERT on the chunk count keeps this index inside both four-element arrays. Each
    // signature depends on the one before it, so the first mismatch is the one to look into.
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].size, sizes[i]);
        EXPECT_EQ(chunks[i].signature, signatures[i]) << "chunk " << i;
    }
    // 0x7fa5 is 32677. Padding to six digits keeps the framing at 91 bytes whatever the chunk
    // size.
    EXPECT_TRUE(framed->starts_with("007fa5;chunk-signature="));
    EXPECT_EQ(stream->totalLengthOfChunkSignatureSent(), 4 * 91);
    // Both sides are 70000 + 4 * 91 = 70364. The static function is given only the body length,
    // while the number of chunks depends on the reader's buffer, so this equality belongs to reads
    // of 32768 bytes.
    EXPECT_EQ(static_cast<int64_t>(framed->size()), CLDStorageChunkedEncodingInputStream::computeContentLengthForChunkedData(70000));
}

TEST(ChunkedEncodingStreamTest, EmptyBodyIsOneFinalChunk) {
    const auto framed = drain(*chunked(platform::BodyStream::withData({})), 32768);
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->size(), 91u);
    EXPECT_TRUE(framed->starts_with("000000;chunk-signature="));
    // The first CRLF ends the header line and the second closes the chunk's empty data.
    EXPECT_TRUE(framed->ends_with("\r\n\r\n"));
    EXPECT_EQ(CLDStorageChunkedEncodingInputStream::oneChunkedDataSize(0), 91);
}

TEST(ChunkedEncodingStreamTest, ChunkSizeFollowsEachStreamsOwnReader) {
    // Two streams read with different buffers at the same time keep their own sizes.
    auto small = chunked(platform::BodyStream::withData(body(10000)));
    auto large = chunked(platform::BodyStream::withData(body(10000)));
    ASSERT_TRUE(small->open() && large->open());
    std::string smallOut, largeOut;
    std::vector<uint8_t> a(2091), b(8191);
    // The reads alternate so that a chunk size shared between the streams would show. At 8100
    // bytes a chunk the large stream needs 3 reads, the small one 6, so the loop goes on until
    // neither gives data.
    for (bool more = true; more;) {
        const ptrdiff_t x = small->read(a.data(), a.size());
        const ptrdiff_t y = large->read(b.data(), b.size());
        // A negative count must become 0 before the cast, or it would turn into a huge length.
        smallOut.append(reinterpret_cast<char*>(a.data()), static_cast<size_t>(std::max<ptrdiff_t>(x, 0)));
        largeOut.append(reinterpret_cast<char*>(b.data()), static_cast<size_t>(std::max<ptrdiff_t>(y, 0)));
        more = x > 0 || y > 0;
    }
    // The buffers are chosen for round numbers: 2091 - 91 = 2000 and 8191 - 91 = 8100. Only the
    // first chunk is checked, since the last one with data may be shorter.
    EXPECT_EQ(parse(smallOut).front().size, 2000u);
    EXPECT_EQ(parse(largeOut).front().size, 8100u);
    // A tiny reader still gets whole, well-formed chunks, over several reads.
    const auto tiny = drain(*chunked(platform::BodyStream::withData(body(3000))), 16);
    ASSERT_TRUE(tiny);
    size_t total = 0;
    // A 16-byte buffer is smaller than the 91 bytes of framing, so the size cannot be the buffer
    // less the framing. The test leaves the chunk size open and requires only that the chunks add
    // up to the body.
    for (const auto& chunk : parse(*tiny)) total += chunk.size;
    EXPECT_EQ(total, 3000u);
}

// A source that fails after some bytes.
class FailingSource : public platform::BodyStream {
public:
    bool open() override { return true; }
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        // Fails only once 5000 bytes are out. A 4096-byte read has room for 4096 - 91 = 4005 body
        // bytes, so the error comes after the first chunk's worth of data rather than at the
        // start.
        if (given_ >= 5000) return -1;
        const size_t count = std::min<size_t>(maxLength, 5000 - given_);
        std::fill(buffer, buffer + count, 'x');
        given_ += count;
        return static_cast<ptrdiff_t>(count);
    }
    std::string error() const override { return "disk read failed"; }

private:
    size_t given_ = 0;
};

TEST(ChunkedEncodingStreamTest, ASourceReadErrorEndsTheBodyWithThatError) {
    auto stream = chunked(std::make_shared<FailingSource>());
    EXPECT_FALSE(drain(*stream, 4096)) << "a failed source must not end in a final chunk";
    EXPECT_EQ(stream->error(), "disk read failed");
}

TEST(ChunkedEncodingStreamTest, ARewoundStreamGivesTheSameSignedBodyAgain) {
    // Sent again on a new connection, from any point: the same chunks and
    // signatures, and the framing counted for this sending only. A source
    // that cannot start over, or one that failed, makes no second body.
    const platform::Bytes data = body(70000);
    const auto whole = drain(*chunked(platform::BodyStream::withData(data)), 32768);
    ASSERT_TRUE(whole);
    // Covers a stream that is open but unread, one stopped after its first chunk, and one whose
    // four chunks, the final one included, have all been read.
    for (const size_t readsBefore : {size_t(0), size_t(1), size_t(4)}) {
        SCOPED_TRACE(readsBefore);
        auto stream = chunked(platform::BodyStream::withData(data));
        ASSERT_TRUE(stream->open());
        std::vector<uint8_t> buffer(32768);
        for (size_t i = 0; i < readsBefore; ++i) ASSERT_GE(stream->read(buffer.data(), buffer.size()), 0);
        ASSERT_TRUE(stream->rewind());
        // The count must fall back to 0 here; otherwise the second sending would add its 364 bytes
        // to those of the first.
        EXPECT_EQ(stream->totalLengthOfChunkSignatureSent(), 0);
        std::string again;
        // Reading goes on without another open(). A read error also ends this loop, and then shows
        // as a difference from the whole body.
        for (ptrdiff_t count; (count = stream->read(buffer.data(), buffer.size())) > 0;)
            again.append(reinterpret_cast<const char*>(buffer.data()), size_t(count));
        EXPECT_EQ(again, *whole);
        EXPECT_EQ(stream->totalLengthOfChunkSignatureSent(), 4 * 91);
    }
    // Overrides only open and read, so rewind is whatever the base class offers.
    struct OneShot : platform::BodyStream {
        bool open() override { return true; }
        ptrdiff_t read(uint8_t*, size_t) override { return 0; }
    };
    auto oneShot = chunked(std::make_shared<OneShot>());
    ASSERT_TRUE(oneShot->open());
    EXPECT_FALSE(oneShot->rewind());
    auto failed = chunked(std::make_shared<FailingSource>());
    EXPECT_FALSE(drain(*failed, 4096));
    EXPECT_FALSE(failed->rewind());
}

TEST(ChunkedEncodingStreamTest, SignerWrapsAStreamBodyAndSetsTheStreamHeaders) {
    auto request = std::make_shared<platform::URLRequest>("https://storage.cloud.test/zeblo/voice.wav");
    request->setHTTPMethod("PUT");
    request->setValue(kChunkDate, "X-Cld-Date");
    request->setValue("70000", "Content-Length");
    request->setHTTPBodyStream(platform::BodyStream::withData(body(70000)));
    auto signer = CLDSignatureV4Signer::signerWithCredentialsProvider(
        CLDStaticCredentialsProvider::credentialsWithAccessKey("WTKEYID0000000000001", "EXAMPLEKEYexampleSecretKey/0000000000000"),
        std::make_shared<CLDEndpoint>(CLDRegionUSEast1, CLDServiceStorage, false));
    ASSERT_FALSE(signer->interceptRequest(request)->error());
    // The length of the plain body no longer fits what is sent, so 70000 moves from Content-Length
    // to x-cld-decoded-content-length.
    EXPECT_FALSE(request->valueForHTTPHeaderField("Content-Length"));
    EXPECT_EQ(request->valueForHTTPHeaderField("Transfer-Encoding"), "Chunked");
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Encoding"), "cld-chunked");
    EXPECT_EQ(request->valueForHTTPHeaderField("x-cld-decoded-content-length"), "70000");
    EXPECT_EQ(request->valueForHTTPHeaderField("x-cld-content-sha256"), "STREAMING-CLD4-HMAC-SHA256-PAYLOAD");
    // Ties this request to the other tests: its signature is the seed they pass in by hand.
    EXPECT_NE(request->valueForHTTPHeaderField("Authorization")->find(std::string("Signature=") + kSeed), std::string::npos);
    ASSERT_TRUE(std::dynamic_pointer_cast<CLDStorageChunkedEncodingInputStream>(request->httpBodyStream()));
    // Reads of 32768 bytes again, because the first chunk's signature is known only for a chunk of
    // 32677 bytes.
    const auto framed = drain(*request->httpBodyStream(), 32768);
    ASSERT_TRUE(framed);
    EXPECT_EQ(parse(*framed).front().signature, "2a1b48d998267a1c3aa644e386f42f8101ed3e6d018e52a2750b6ba12c9505bc");
}

} // namespace

// The signer makes the stream on the caller's thread; the URL-loading worker
// opens and reads it, and owns it from then on. Progress reports read the
// framing count from anywhere.
TEST(ChunkedEncodingStreamThreadTest, BelongsToItsReaderNotItsMaker) {
    // Made here but not opened here: it is the open inside drain(), on the worker, that fixes the
    // owner. The count is then read from this thread, which must not abort.
    auto stream = chunked(platform::BodyStream::withData(body(5000)));
    std::optional<std::string> framed;
    testing_support::callFromWorker([&] { framed = drain(*stream, 32768); });
    ASSERT_TRUE(framed);
    // 5000 bytes fit in one chunk, and the empty final chunk is the second.
    EXPECT_EQ(stream->totalLengthOfChunkSignatureSent(), 2 * 91);
}

#if WT_SEQUENCE_CHECKS

TEST(ChunkedEncodingStreamThreadDeathTest, AnotherThreadAbortsNamingTheStreamAndItsReader) {
    using testing_support::callFromWorker;
    // Opening on the calling thread makes that thread the owner, so each later call from the
    // worker is the foreign one.
    auto opened = [] {
        auto stream = chunked(platform::BodyStream::withData(body(5000)));
        EXPECT_TRUE(stream->open());
        return stream;
    };
    // Each entry pairs a regular expression for the abort message, hence the escaped parentheses,
    // with the call that must abort. Every call makes its own stream, so no entry depends on
    // another.
    testing_support::expectEachAborts({
        {"CLDStorageChunkedEncodingInputStream::read called on thread 'worker' \\(tid [0-9]+\\) but "
         "CLDStorageChunkedEncodingInputStream belongs to thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [&] {
             auto stream = opened();
             callFromWorker([&] {
                 uint8_t buffer[4096];
                 stream->read(buffer, sizeof buffer);
             });
         }},
        {"CLDStorageChunkedEncodingInputStream::rewind called on thread 'worker'",
         [&] {
             auto stream = opened();
             callFromWorker([&] { stream->rewind(); });
         }},
        {"CLDStorageChunkedEncodingInputStream::close called on thread 'worker'",
         [&] {
             auto stream = opened();
             callFromWorker([&] { stream->close(); });
         }},
        {"CLDStorageChunkedEncodingInputStream::error called on thread 'worker'",
         [&] {
             auto stream = opened();
             // Even asking for the error text is reserved for the owner, unlike the framing count.
             callFromWorker([&] { (void)stream->error(); });
         }},
        // The worker that read it first has ended; it still owns the stream.
        {"CLDStorageChunkedEncodingInputStream::open called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but "
         "CLDStorageChunkedEncodingInputStream belongs to thread",
         [&] {
             auto stream = chunked(platform::BodyStream::withData(body(5000)));
             callFromWorker([&] { EXPECT_TRUE(stream->open()); });
             stream->open();
         }},
    });
}

#endif
