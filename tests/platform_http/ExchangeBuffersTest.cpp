// The buffers an exchange reads and sends its body through: large only for
// large bodies, and a kept handle never passes a large buffer on to the next
// exchange, whatever order small and large bodies come in. The reads the
// library asks of a body to send show its buffer's size (what it receives
// is handed over in pieces of at most 16 KiB whatever its buffer).
#include "RecordingTransferClient.h"
#include "platform/http/TransferEngine.h"
#include "platform/security/Digest.h"
#include "servers/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace platform::http_detail;
using testing_support::TestServer;

namespace {

// The library's own buffer size for sending, which small bodies keep.
constexpr size_t kLibraryUploadBuffer = 64 * 1024;
// From this length on, a body to send is large.
constexpr size_t kLargeBody = 1 << 20;

// The test server's /bytes body: 0, 1, ..., 255 over and over.
platform::Bytes serverPattern(size_t length) {
    platform::Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i % 256);
    return bytes;
}

platform::Bytes uploadPattern(size_t length) {
    platform::Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 7 % 251);
    return bytes;
}

// A body that says its length or not, and keeps the largest read asked of it.
class MeasuredBody : public platform::BodyStream {
public:
    MeasuredBody(platform::Bytes data, bool saysLength) : data_(std::move(data)), saysLength_(saysLength) {}
    bool open() override { return true; }
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        largestRead_ = std::max(largestRead_, maxLength);
        const size_t count = std::min(maxLength, data_.size() - offset_);
        std::copy_n(data_.begin() + ptrdiff_t(offset_), count, buffer);
        offset_ += count;
        return ptrdiff_t(count);
    }
    bool rewind() override {
        offset_ = 0;
        return true;
    }
    std::optional<int64_t> length() const override {
        return saysLength_ ? std::optional<int64_t>(int64_t(data_.size())) : std::nullopt;
    }
    // Read on the worker; looked at once the exchange has finished.
    size_t largestRead() const { return largestRead_; }

private:
    const platform::Bytes data_;
    const bool saysLength_;
    size_t offset_ = 0;
    size_t largestRead_ = 0;
};

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(ExchangeBuffers, BodiesOfEverySizeArriveWholeOnKeptHandlesInAnyOrder) {
    // One connection pool, so that the worker hands the same library handles
    // from exchange to exchange: small bodies before and after large ones,
    // received into memory or a file and sent with a length (one under, at
    // and one over the large-body bound) or streamed without one.
    TestServer server;
    auto& engine = TransferEngine::shared();
    const auto pool = engine.makePool();
    const auto file = std::filesystem::temp_directory_path() / ("exchange-buffers-" + std::to_string(::getpid()));
    enum class Kind { Get, Download, Upload, StreamedUpload };
    const struct {
        Kind kind;
        size_t bytes;
        bool largeBuffer; // for an upload: the reads asked for are larger than the library's own buffer
    } cases[] = {
        {Kind::Get, 5, false},
        {Kind::Get, 300'000, false},
        {Kind::Download, 2'000'000, false},
        {Kind::Get, 300'000, false},
        {Kind::Upload, kLargeBody - 1, false},
        {Kind::Get, 5, false},
        {Kind::Upload, kLargeBody, true},
        {Kind::Get, 300'000, false},
        {Kind::Upload, kLargeBody + 1, true},
        {Kind::Upload, 5, false},
        {Kind::StreamedUpload, 100, true},
        {Kind::Get, 300'000, false},
        {Kind::Download, 5, false},
        {Kind::Get, 5, false},
    };
    for (const auto& [kind, bytes, largeBuffer] : cases) {
        SCOPED_TRACE(std::to_string(int(kind)) + " of " + std::to_string(bytes) + " bytes");
        TransferRequest request;
        std::shared_ptr<MeasuredBody> body;
        platform::Bytes expected;
        if (kind == Kind::Upload || kind == Kind::StreamedUpload) {
            request.url = server.url("/digest");
            request.method = "PUT";
            expected = uploadPattern(bytes);
            body = std::make_shared<MeasuredBody>(expected, kind == Kind::Upload);
            request.body = body;
        } else {
            request.url = server.url("/bytes?n=" + std::to_string(bytes));
            expected = serverPattern(bytes);
            if (kind == Kind::Download) request.downloadFile = file.string();
        }
        auto client = std::make_shared<testing_support::RecordingTransferClient>();
        engine.start(std::move(request), client, pool);
        const auto outcome = client->wait();
        ASSERT_EQ(outcome.failure, TransferOutcome::Failure::None) << outcome.message;
        EXPECT_EQ(client->head_.status, 200);
        switch (kind) {
        case Kind::Get:
            EXPECT_TRUE(client->body_ == expected) << client->body_.size() << " bytes";
            break;
        case Kind::Download:
            EXPECT_EQ(fileText(file), std::string(expected.begin(), expected.end()));
            std::filesystem::remove(file);
            break;
        case Kind::Upload:
        case Kind::StreamedUpload: {
            const std::string answer(client->body_.begin(), client->body_.end());
            EXPECT_NE(answer.find("\"length\": " + std::to_string(bytes)), std::string::npos) << answer;
            EXPECT_NE(answer.find(platform::Digest::hex(platform::Digest::sha256(expected))), std::string::npos) << answer;
            if (largeBuffer) {
                EXPECT_GT(body->largestRead(), kLibraryUploadBuffer);
            } else {
                EXPECT_LE(body->largestRead(), kLibraryUploadBuffer);
            }
            break;
        }
        }
    }
}
