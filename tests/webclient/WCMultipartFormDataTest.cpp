#include "ManagerFixture.h"
#include "RecordingServer.h"

#include "platform/foundation/FileManager.h"
#include "platform/runloop/RunLoop.h"
#include "platform/security/Base64.h"
#include "platform/security/Digest.h"
#include "platform_http/SessionFixture.h"
#include "servers/TestServer.h"
#include "webclient/WCHTTPSessionManager.h"
#include "webclient/WCMultipartFormData.h"
#include "webclient/WCURLRequestSerialization.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

using platform::Data;
using platform::ErrorPtr;
using platform::URLRequest;
using platform::Value;
using testing_support::RecordingServer;
using testing_support::runMainUntil;

namespace {

// A part body that misbehaves in one chosen way.
class ScriptedStream : public platform::BodyStream {
public:
    enum class Fault { None, FailOpen, FailAfter, EndAfter };
    ScriptedStream(Data content, Fault fault = Fault::None, size_t after = 0) : content_(std::move(content)), fault_(fault), after_(after) {}

    bool open() override {
        openedOn = std::this_thread::get_id();
        offset_ = 0;
        return fault_ != Fault::FailOpen;
    }
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        size_t end = content_.size();
        if (fault_ == Fault::FailAfter || fault_ == Fault::EndAfter) end = std::min(end, after_);
        if (offset_ >= end && fault_ == Fault::FailAfter) return -1;
        const size_t count = std::min(maxLength, end - offset_);
        std::copy_n(content_.begin() + static_cast<ptrdiff_t>(offset_), count, buffer);
        offset_ += count;
        return static_cast<ptrdiff_t>(count);
    }
    std::string error() const override { return "scripted failure"; }

    std::thread::id openedOn;

private:
    Data content_;
    Fault fault_;
    size_t after_;
    size_t offset_ = 0;
};

struct ReadResult {
    Data bytes;
    bool failed = false;
    size_t largestRead = 0;
};

// Reads a body stream to its end in pieces of `chunk` bytes.
ReadResult readAll(platform::BodyStream& stream, size_t chunk) {
    ReadResult result;
    EXPECT_TRUE(stream.open());
    std::vector<uint8_t> buffer(chunk);
    for (int guard = 0; guard < 10'000'000; ++guard) {
        const ptrdiff_t count = stream.read(buffer.data(), chunk);
        if (count < 0) {
            result.failed = true;
            break;
        }
        if (count == 0) break;
        result.largestRead = std::max(result.largestRead, static_cast<size_t>(count));
        result.bytes.insert(result.bytes.end(), buffer.begin(), buffer.begin() + count);
    }
    stream.close();
    return result;
}

std::string text(const Data& data) { return platform::stringFromData(data); }
Data bytes(const std::string& text) { return platform::dataFromString(text); }

class WCMultipartFormDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wc-multipart-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        directory = pattern;
    }
    void TearDown() override { platform::FileManager::removeItem(directory); }

    platform::URL writeFile(const std::string& name, const Data& content) {
        const std::string path = directory + "/" + name;
        EXPECT_TRUE(platform::FileManager::writeAtomically(path, content));
        return platform::URL::fileURL(path);
    }

    URLRequest form(const Value& parameters, const WCHTTPRequestSerializer::MultipartConstructionBlock& block) {
        ErrorPtr error;
        auto request = serializer->multipartFormRequestWithMethod("POST", "http://h.example/upload", parameters, block, &error);
        EXPECT_TRUE(request) << (error ? error->description() : "");
        return request.value_or(URLRequest());
    }

    std::shared_ptr<WCHTTPRequestSerializer> serializer = WCHTTPRequestSerializer::serializer();
    std::string directory;
    const Data binary{0x00, 0x0d, 0x0a, 0x2d, 0x2d, 0xff, 0x80, 0x22};
};

} // namespace

TEST_F(WCMultipartFormDataTest, BodiesParseBackIntoTheirPartsAtAnyReadSize) {
    const auto file = writeFile("picture.png", binary);
    const auto request = form(Value::makeDictionary({{"field", "välue"}, {"n", 3}, {"empty", Value::null()}, {"raw", Value(binary)}}),
                              [&](WCMultipartFormData& formData) {
                                  formData.appendPartWithFileData(bytes("hello\r\n--"), "doc", "a.txt", "text/plain");
                                  ErrorPtr error;
                                  EXPECT_TRUE(formData.appendPartWithFileURL(file, "image", &error));
                                  formData.appendPartWithInputStream(std::make_shared<ScriptedStream>(binary), "stream", "s.bin",
                                                                     binary.size(), std::nullopt);
                                  formData.appendPartWithHeaders(platform::HTTPHeaders{{"Content-Disposition", "form-data; name=\"own\""},
                                                                                       {"X-Extra", "1"}},
                                                                 bytes("mine"));
                              });
    const std::string contentType = request.valueForHTTPHeaderField("Content-Type").value_or("");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(contentType, match, std::regex("multipart/form-data; boundary=(Boundary\\+[0-9A-F]{16})")))
        << contentType;
    const std::string boundary = match[1];
    const auto stream = request.httpBodyStream();
    ASSERT_TRUE(stream);
    const auto earlyCopy = stream->copy();
    ASSERT_TRUE(earlyCopy);

    const auto whole = readAll(*stream, 1 << 16);
    ASSERT_FALSE(whole.failed);
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Length"), std::to_string(whole.bytes.size()));
    EXPECT_TRUE(text(whole.bytes).starts_with("--" + boundary + "\r\n"));
    EXPECT_TRUE(text(whole.bytes).ends_with("\r\n--" + boundary + "--\r\n"));
    for (size_t chunk : {size_t(1), size_t(7), size_t(61)}) {
        EXPECT_EQ(readAll(*stream, chunk).bytes, whole.bytes) << "read in pieces of " << chunk;
    }
    // Packets of one byte, whatever the buffer.
    auto multipart = std::dynamic_pointer_cast<WCMultipartBodyStream>(stream);
    ASSERT_TRUE(multipart);
    multipart->setNumberOfBytesInPacket(1);
    const auto packets = readAll(*stream, 4096);
    EXPECT_EQ(packets.largestRead, 1u);
    EXPECT_EQ(packets.bytes, whole.bytes);
    // A copy made before any read reads the same, independently; once the
    // caller's stream has been read there is none, since the caller's stream
    // might give no bytes again.
    EXPECT_EQ(readAll(*earlyCopy, 4096).bytes, whole.bytes);
    EXPECT_FALSE(stream->copy());

    const Value parsed = testing_support::parseMultipart(contentType, whole.bytes);
    EXPECT_EQ(parsed["defects"], Value(0));
    EXPECT_EQ(parsed["boundary"], Value(boundary));
    const auto parts = parsed["parts"].asArray();
    ASSERT_TRUE(parts);
    const struct {
        const char* name;
        Value filename;
        Value contentType;
        Data body;
    } expected[] = {
        {"empty", Value::null(), Value::null(), Data()},
        {"field", Value::null(), Value::null(), bytes("välue")},
        {"n", Value::null(), Value::null(), bytes("3")},
        {"raw", Value::null(), Value::null(), binary},
        {"doc", "a.txt", "text/plain", bytes("hello\r\n--")},
        {"image", "picture.png", "image/png", binary},
        {"stream", "s.bin", Value::null(), binary},
        {"own", Value::null(), Value::null(), bytes("mine")},
    };
    ASSERT_EQ(parts->size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const Value part = parts->at(i);
        EXPECT_EQ(part["name"], Value(expected[i].name)) << i;
        EXPECT_EQ(part["filename"], expected[i].filename) << expected[i].name;
        EXPECT_EQ(part["content_type"], expected[i].contentType) << expected[i].name;
        EXPECT_EQ(platform::Base64::decode(part["body"].stringOr()), expected[i].body) << expected[i].name;
    }
    EXPECT_EQ(parts->at(7)["headers"], Value::makeArray({"Content-Disposition", "X-Extra"}));
}

TEST_F(WCMultipartFormDataTest, AFormWithoutPartsLeavesTheRequestAlone) {
    // The request as the serializer built it for a POST without parameters:
    // nothing multipart about it.
    const auto request = form(Value(), nullptr);
    EXPECT_FALSE(request.httpBodyStream());
    EXPECT_EQ(request.httpBody(), Data());
    EXPECT_EQ(request.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(request.valueForHTTPHeaderField("Content-Length"));

    // Boundaries are random per form.
    const auto a = WCStreamingMultipartFormData(URLRequest("http://h/"), "UTF-8").boundary();
    const auto b = WCStreamingMultipartFormData(URLRequest("http://h/"), "UTF-8").boundary();
    EXPECT_NE(a, b);
}

TEST_F(WCMultipartFormDataTest, NamesCannotBreakOutOfTheirQuotes) {
    const std::string field = "a\"; filename=\"evil.sh";
    const std::string injected = "x\r\nContent-Type: text/evil\r\n\r\nbody";
    const auto request = form(Value::makeDictionary({{field, "1"}}), [&](WCMultipartFormData& formData) {
        formData.appendPartWithFileData(bytes("2"), injected, "q\"uote\r\n.txt", "text/plain");
    });
    const auto body = readAll(*request.httpBodyStream(), 4096);
    const Value parsed = testing_support::parseMultipart(request.valueForHTTPHeaderField("Content-Type").value_or(""), body.bytes);
    EXPECT_EQ(parsed["defects"], Value(0));
    const auto parts = parsed["parts"].asArray();
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ(parts->at(0)["name"], Value("a%22; filename=%22evil.sh"));
    EXPECT_EQ(parts->at(0)["filename"], Value::null());
    EXPECT_EQ(parts->at(1)["name"], Value("x%0D%0AContent-Type: text/evil%0D%0A%0D%0Abody"));
    EXPECT_EQ(parts->at(1)["filename"], Value("q%22uote%0D%0A.txt"));
    EXPECT_EQ(parts->at(1)["content_type"], Value("text/plain"));
    EXPECT_EQ(platform::Base64::decode(parts->at(1)["body"].stringOr()), bytes("2"));
}

TEST_F(WCMultipartFormDataTest, APartThatDoesNotDeliverItsLengthFailsTheBody) {
    using Fault = ScriptedStream::Fault;
    const Data ten = bytes("0123456789");
    const struct {
        const char* what;
        std::shared_ptr<ScriptedStream> stream;
        uint64_t declared;
    } cases[] = {
        {"read error", std::make_shared<ScriptedStream>(ten, Fault::FailAfter, 4), 10},
        {"read error before any byte", std::make_shared<ScriptedStream>(ten, Fault::FailAfter, 0), 10},
        {"open error", std::make_shared<ScriptedStream>(ten, Fault::FailOpen), 10},
        {"shorter than declared", std::make_shared<ScriptedStream>(ten, Fault::EndAfter, 5), 10},
        {"longer than declared", std::make_shared<ScriptedStream>(ten), 5},
    };
    for (const auto& c : cases) {
        const auto request = form(Value::makeDictionary({{"before", "ok"}}), [&](WCMultipartFormData& formData) {
            formData.appendPartWithInputStream(c.stream, "file", "f.bin", c.declared, "application/octet-stream");
            formData.appendPartWithFormData(bytes("after"), "after");
        });
        for (size_t chunk : {size_t(1), size_t(4096)}) {
            const auto result = readAll(*request.httpBodyStream(), chunk);
            EXPECT_TRUE(result.failed) << c.what << ", pieces of " << chunk;
            EXPECT_LT(result.bytes.size(), std::stoull(request.valueForHTTPHeaderField("Content-Length").value_or("0"))) << c.what;
            const auto multipart = std::dynamic_pointer_cast<WCMultipartBodyStream>(request.httpBodyStream());
            ASSERT_TRUE(multipart->streamError()) << c.what;
            EXPECT_EQ(multipart->streamError()->domain(), RequestSerializationErrorDomain);
            EXPECT_FALSE(multipart->error().empty());
        }
    }

    // A file that shrinks after it was appended.
    const auto file = writeFile("shrinks.bin", ten);
    const auto request = form(Value(), [&](WCMultipartFormData& formData) {
        ErrorPtr error;
        EXPECT_TRUE(formData.appendPartWithFileURL(file, "file", &error));
    });
    EXPECT_TRUE(platform::FileManager::writeAtomically(file.path(), bytes("01")));
    EXPECT_TRUE(readAll(*request.httpBodyStream(), 4096).failed);
}

TEST_F(WCMultipartFormDataTest, PartsOpenOnTheReadingThreadWhileMainWaits) {
    auto stream = std::make_shared<ScriptedStream>(binary);
    const auto request = form(Value(), [&](WCMultipartFormData& formData) {
        formData.appendPartWithInputStream(stream, "s", "s.bin", binary.size(), std::nullopt);
    });
    // The main thread blocks on the reader; nothing needs it to run.
    ReadResult result;
    std::thread::id reader;
    std::thread thread([&] {
        reader = std::this_thread::get_id();
        result = readAll(*request.httpBodyStream(), 3);
    });
    thread.join();
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(stream->openedOn, reader);
}

TEST_F(WCMultipartFormDataTest, StreamStatesAndFileURLChecks) {
    WCMultipartBodyStream stream("UTF-8");
    uint8_t buffer[8];
    EXPECT_FALSE(stream.hasBytesAvailable());
    EXPECT_EQ(stream.read(buffer, sizeof(buffer)), 0);
    stream.open();
    EXPECT_TRUE(stream.hasBytesAvailable());
    EXPECT_EQ(stream.streamStatus(), WCMultipartBodyStream::Status::Open);
    stream.close();
    EXPECT_FALSE(stream.hasBytesAvailable());
    EXPECT_EQ(stream.streamStatus(), WCMultipartBodyStream::Status::Closed);
    EXPECT_EQ(stream.read(buffer, sizeof(buffer)), 0);

    WCStreamingMultipartFormData formData(URLRequest("http://h/"), "UTF-8");
    const struct {
        platform::URL url;
        const char* reason;
    } refused[] = {
        {*platform::URL::parse("http://h/file.txt"), "Expected URL to be a file URL"},
        {platform::URL::fileURL(directory + "/missing.txt"), "File URL not reachable."},
    };
    for (const auto& c : refused) {
        ErrorPtr error;
        EXPECT_FALSE(formData.appendPartWithFileURL(c.url, "f", &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), RequestSerializationErrorDomain);
        EXPECT_EQ(error->code(), -1000);
        EXPECT_EQ(error->localizedFailureReason(), c.reason);
    }
    EXPECT_TRUE(formData.bodyStream()->isEmpty());

    // MIME types come from the extension, octet-stream when unknown.
    ErrorPtr error;
    ASSERT_TRUE(formData.appendPartWithFileURL(writeFile("sound.wav", binary), "a", &error));
    ASSERT_TRUE(formData.appendPartWithFileURL(writeFile("blob.qqq", binary), "b", &error));
    const auto& parts = formData.bodyStream()->HTTPBodyParts();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]->headers().value("Content-Type"), "audio/wav");
    EXPECT_EQ(parts[1]->headers().value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(parts[0]->bodyContentLength(), binary.size());
}

TEST_F(WCMultipartFormDataTest, TheBodyCopiedToAFileIsComplete) {
    const auto big = Data(100'000, 0x5a);
    const auto request = form(Value::makeDictionary({{"k", "v"}}), [&](WCMultipartFormData& formData) {
        formData.appendPartWithFileData(big, "big", "big.bin", "application/octet-stream");
    });
    const auto expected = readAll(*request.httpBodyStream(), 4096).bytes;

    const struct {
        const char* what;
        URLRequest request;
        std::string path;
        bool succeeds;
    } cases[] = {
        {"complete copy", request, directory + "/body.bin", true},
        {"failing part", form(Value(), [](WCMultipartFormData& formData) {
             formData.appendPartWithInputStream(std::make_shared<ScriptedStream>(Data(5000, 1), ScriptedStream::Fault::FailAfter, 3000), "s",
                                                "s", 5000, std::nullopt);
         }),
         directory + "/failed.bin", false},
        {"directory that does not exist", request, directory + "/missing/body.bin", false},
    };
    for (const auto& c : cases) {
        std::optional<ErrorPtr> outcome;
        bool onMain = false;
        const auto stripped = serializer->requestWithMultipartFormRequest(c.request, platform::URL::fileURL(c.path), [&](ErrorPtr error) {
            outcome = error;
            onMain = platform::RunLoop::main()->isCurrent();
        });
        EXPECT_FALSE(stripped.httpBodyStream()) << c.what;
        EXPECT_EQ(stripped.valueForHTTPHeaderField("Content-Type"), c.request.valueForHTTPHeaderField("Content-Type"));
        ASSERT_TRUE(runMainUntil([&] { return outcome.has_value(); })) << c.what;
        EXPECT_TRUE(onMain) << c.what;
        EXPECT_EQ(!*outcome, c.succeeds) << c.what;
        if (c.succeeds) {
            EXPECT_EQ(platform::FileManager::contents(c.path), expected) << c.what;
        }
    }
}

TEST_F(WCMultipartFormDataTest, AMultipartPostSendsExactlyItsContentLength) {
    auto& server = RecordingServer::shared();
    const auto manager = WCHTTPSessionManager::create(platform::URL::parse(server.url("/forms")));
    testing_support::ManagerUnderTest managed(manager);
    const auto file = writeFile("voice.wav", Data(20'000, 0x11));
    bool done = false;
    ErrorPtr failure;
    const auto task = manager->POST(
        "upload", Value::makeDictionary({{"who", "me"}}),
        [&](WCMultipartFormData& formData) {
            ErrorPtr error;
            EXPECT_TRUE(formData.appendPartWithFileURL(file, "voice", &error));
            formData.throttleBandwidthWithPacketSize(4096, 0);
        },
        [&](const WCHTTPSessionManager::TaskPtr&, const Value&) { done = true; },
        [&](const WCHTTPSessionManager::TaskPtr&, const ErrorPtr& error) {
            failure = error;
            done = true;
        });
    ASSERT_TRUE(task);
    ASSERT_TRUE(runMainUntil([&] { return done; }));
    EXPECT_FALSE(failure) << failure->description();

    const auto recorded = server.last();
    EXPECT_EQ(recorded.target, "/forms/upload");
    EXPECT_EQ(recorded.header("Content-Length"), std::to_string(recorded.body.size()));
    EXPECT_EQ(recorded.wireBodyBytes, recorded.body.size());
    const Value parsed = testing_support::parseMultipart(recorded.header("Content-Type"), recorded.body);
    const auto parts = parsed["parts"].asArray();
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ(parts->at(0)["name"], Value("who"));
    EXPECT_EQ(parts->at(1)["filename"], Value("voice.wav"));
    EXPECT_EQ(platform::Base64::decode(parts->at(1)["body"].stringOr()), Data(20'000, 0x11));
}

TEST_F(WCMultipartFormDataTest, AFormStartsOverWhenEveryPartCan) {
    // Data and files are read afresh; a stream of the caller's, once opened, is not.
    struct Case {
        const char* what;
        bool withCallerStream;
        bool rewinds;
    };
    for (const Case& c : {Case{"data and file", false, true}, Case{"a caller's stream", true, false}}) {
        SCOPED_TRACE(c.what);
        const auto request = form(Value::makeDictionary({{"k", "v"}}), [&](WCMultipartFormData& formData) {
            ErrorPtr error;
            EXPECT_TRUE(formData.appendPartWithFileURL(writeFile("part.bin", binary), "file", &error));
            if (c.withCallerStream)
                formData.appendPartWithInputStream(std::make_shared<ScriptedStream>(binary), "stream", "s.bin", binary.size(), std::nullopt);
        });
        const auto stream = request.httpBodyStream();
        const auto earlyCopy = stream->copy();
        ASSERT_TRUE(earlyCopy) << "nothing has been read yet";
        const auto whole = readAll(*stream, 4096).bytes;
        ASSERT_TRUE(stream->open());
        uint8_t buffer[4096];
        ASSERT_GT(stream->read(buffer, sizeof buffer), 0);
        ASSERT_EQ(stream->rewind(), c.rewinds);
        // A copy would read what is left of the caller's stream: there is
        // none, from the stream or from a copy made before it was read.
        EXPECT_EQ(stream->copy() != nullptr, c.rewinds);
        EXPECT_EQ(earlyCopy->copy() != nullptr, c.rewinds);
        EXPECT_EQ(earlyCopy->rewind(), c.rewinds);
        if (!c.rewinds) continue;
        Data again;
        for (ptrdiff_t count; (count = stream->read(buffer, sizeof buffer)) > 0;) again.insert(again.end(), buffer, buffer + count);
        EXPECT_EQ(again, whole);
    }
}

TEST_F(WCMultipartFormDataTest, APutFormRedirectedWith307IsSentWholeWhenItsKeptConnectionIsDropped) {
    // The 307's follow-up goes out on the connection the redirect came on,
    // and the server drops it there unanswered (as at its idle time-out): the
    // idempotent form goes out again, whole, on a new connection. Every time.
    testing_support::TestServer server;
    const auto file = writeFile("picture.bin", Data(60'000, 0x5a));
    testing_support::SessionUnderTest s;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const std::string drop = round % 2 ? "reset" : "eof";
        ErrorPtr error;
        const auto request = serializer->multipartFormRequestWithMethod(
            "PUT", server.url("/redirect?code=307&to=/digest&drop-next=" + drop), Value::makeDictionary({{"round", round}}),
            [&](WCMultipartFormData& formData) {
                formData.appendPartWithFileData(Data(40'000, uint8_t(round)), "data", "d.bin", "application/octet-stream");
                ErrorPtr fileError;
                EXPECT_TRUE(formData.appendPartWithFileURL(file, "file", &fileError));
            },
            &error);
        ASSERT_TRUE(request) << (error ? error->description() : "");
        const Data whole = readAll(*request->httpBodyStream()->copy(), 4096).bytes;
        {
            std::lock_guard lock(s.delegate->mutex);
            s.delegate->body.clear();
        }
        ASSERT_EQ(s.run(s.session->dataTask(*request)), 0);
        const std::string answer = s.delegate->bodyText();
        EXPECT_NE(answer.find("\"length\": " + std::to_string(whole.size())), std::string::npos) << answer;
        EXPECT_NE(answer.find(platform::Digest::hex(platform::Digest::sha256(whole))), std::string::npos) << answer;
    }
}

TEST_F(WCMultipartFormDataTest, AFormWithACallersStreamIsNeverSentHalfAfterA307) {
    // The first exchange reads the caller's stream to its end; the 307 asks
    // for the form again. A form of data and files goes out again whole; one
    // with a caller's stream cannot start over, so the redirect fails before
    // anything goes to the new address, with the error that says so.
    testing_support::TestServer server;
    testing_support::SessionUnderTest s;
    const Data streamed(120'000, 0x3c);
    struct Case {
        const char* what;
        bool withCallerStream;
    };
    int row = 0;
    for (const Case& c : {Case{"data only", false}, Case{"a caller's stream", true}}) {
        SCOPED_TRACE(c.what);
        const std::string key = "form-307-" + std::to_string(++row);
        ErrorPtr error;
        const auto request = serializer->multipartFormRequestWithMethod(
            "POST", server.url("/redirect?code=307&to=%2Fdigest%3Fkey%3D" + key), Value::makeDictionary({{"k", "v"}}),
            [&](WCMultipartFormData& formData) {
                formData.appendPartWithFileData(Data(20'000, 0x11), "data", "d.bin", "application/octet-stream");
                if (c.withCallerStream)
                    formData.appendPartWithInputStream(std::make_shared<ScriptedStream>(streamed), "voice", "v.wav", streamed.size(),
                                                       std::nullopt);
            },
            &error);
        ASSERT_TRUE(request) << (error ? error->description() : "");
        {
            std::lock_guard lock(s.delegate->mutex);
            s.delegate->body.clear();
        }
        auto task = s.session->dataTask(*request);
        const int64_t code = s.run(task);
        if (c.withCallerStream) {
            ASSERT_EQ(code, platform::kURLErrorRequestBodyStreamExhausted);
            EXPECT_EQ(task->error()->localizedDescription(), platform::kURLErrorBodyCannotBeSentAgainDescription);
        } else {
            ASSERT_EQ(code, 0) << task->error()->description();
            EXPECT_NE(s.delegate->bodyText().find("\"length\": " + std::to_string(*request->httpBodyStream()->length())), std::string::npos)
                << s.delegate->bodyText();
        }
        {
            std::lock_guard lock(s.delegate->mutex);
            s.delegate->body.clear();
        }
        ASSERT_EQ(s.run(s.session->dataTask(URLRequest(server.url("/hits?of=" + key)))), 0);
        EXPECT_EQ(s.delegate->bodyText(), c.withCallerStream ? "0" : "1") << "nothing, half or whole, went to the new address";
    }
}
