// The upload road's five operations, built from the generated storage
// definition and models, against the local storage server, which checks
// every signature and assembles multipart uploads on its own.

#include "CLDCore/Definitions/CLDXMLRequestSerializer.h"
#include "CLDCore/Definitions/CLDXMLResponseSerializer.h"
#include "CLDCore/Networking/CLDHTTPMethod.h"
#include "CLDCore/Serialization/CLDMapJSONAdapter.h"
#include "CLDCore/Utility/CLDValueExtensions.h"
#include "CLDStorage/Model/CLDStorageModel.h"
#include "CLDStorage/Model/CLDStorageResources.h"
#include "cldcore_networking/StorageFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

#include <filesystem>

using platform::Value;

namespace {

// The document belongs to the shared resources object, so the reference can be handed to any
// number of serializers.
const Value& definition() {
    return CLDStorageResources::sharedInstance().JSONObject();
}

// The result is the dictionary from the response serializer, and the output is the model made from
// it. The output stays null when sending failed.
struct Outcome {
    CLDMapModelPtr output;
    Value result;
    platform::ErrorPtr error;
};

// Finds the enum value by turning each method into its text and comparing. This relies on the
// methods being consecutive values from GET to DELETE, and a text that matches none of them gives
// CLDHTTPMethodUnknown.
int32_t methodNamed(const std::string& text) {
    for (int32_t method = CLDHTTPMethodGET; method <= CLDHTTPMethodDELETE; ++method)
        if (cld_stringWithHTTPMethod(method) == text)
            return method;
    return CLDHTTPMethodUnknown;
}

// What the storage client does for one operation: the request model's wire
// dictionary as parameters, the definition's serializers, one send.
Outcome invoke(storage_test::StorageClient& client, const std::string& operation,
               const std::shared_ptr<CLDRequest>& model, const CLDModelClass& outputClass) {
    // The method comes from the definition and not from the test, so a wrong entry in the
    // generated document would show on the wire.
    const std::string method = definition()["operations"][operation]["http"]["method"].stringOr();
    auto request = model->internalRequest();
    // Properties the test left unset are filtered out here, so they do not reach the request
    // serializer as null parameters.
    request->setParameters(cld_removeNullValues(CLDMapJSONAdapter::JSONDictionaryFromModel(model)));
    request->setHTTPMethod(methodNamed(method));
    // Both serializers are tied to this one operation by its name, which is why they are set anew
    // for each request.
    request->setRequestSerializer(std::make_shared<CLDXMLRequestSerializer>(definition(), operation));
    request->setResponseSerializer(std::make_shared<CLDXMLResponseSerializer>(definition(), operation, &outputClass));
    // The result and the error are read straight after this call, so send has to return a task
    // that is already finished.
    const CLDTaskPtr task = client.send(request);
    Outcome outcome;
    outcome.result = task->result();
    outcome.error = task->error();
    // The model is built only from a successful answer. A failed conversion writes to the same
    // error, so callers need to test just one field.
    if (!outcome.error)
        outcome.output = CLDMapJSONAdapter::modelOfClass(outputClass, outcome.result, &outcome.error);
    return outcome;
}

// A body given as a file URL is read from disk, in contrast to the tests below that pass the bytes
// themselves.
Value fileURL(const std::string& path) {
    return Value(std::make_shared<platform::URL>(platform::URL::fileURL(path)));
}

std::string md5Hex(const platform::Bytes& data) {
    return platform::hexString(platform::Digest::md5(data));
}

// Adds temporary files to the storage fixture. Each file written is remembered and deleted after
// the test, even when an assertion ends the test early.
class StorageUploadRoad : public storage_test::StorageFixture {
protected:
    // The name is used directly under the common temporary directory, so two files of one test
    // need different names or the later one replaces the earlier.
    std::string writeFile(const std::string& name, const platform::Bytes& data) {
        const std::string path = testing::TempDir() + "/" + name;
        EXPECT_TRUE(platform::FileManager::writeAtomically(path, data));
        files_.push_back(path);
        return path;
    }
    // The files go first and the base class is torn down last, after this class has finished its
    // own work.
    void TearDown() override {
        for (const auto& path : files_)
            std::filesystem::remove(path);
        StorageFixture::TearDown();
    }

private:
    std::vector<std::string> files_;
};

} // namespace

TEST_F(StorageUploadRoad, PutObjectSendsTheFileAndItsHeaders) {
    storage_test::StorageClient client(server());
    const platform::Bytes voice = storage_test::patternBytes(70000);
    auto put = std::make_shared<CLDStoragePutObjectRequest>();
    put->bucket = "zeblo";
    // The key holds a slash and two spaces, to show that the slash stays a separator in the path
    // while each space becomes %20.
    put->key = "voice messages/1 2.wav";
    put->body = fileURL(writeFile("put.wav", voice));
    // The length is given explicitly and has to match the 70000 bytes written to the file.
    put->contentLength = static_cast<int64_t>(voice.size());
    put->contentType = "audio/wav";
    put->metadata = Value::makeDictionary({{"from", "kid"}});
    put->storageClass = CLDStorageStorageClass::Standard;
    const Outcome outcome = invoke(client, "PutObject", put, CLDStoragePutObjectOutput::modelClass());
    // The description is evaluated only when the assertion fails, so the null error of a
    // successful call is not dereferenced.
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    auto output = std::dynamic_pointer_cast<CLDStoragePutObjectOutput>(outcome.output);
    ASSERT_TRUE(output);
    // The ETag arrives with its quotes, so the digest is wrapped in quotes before comparing.
    EXPECT_EQ(output->ETag, Value("\"" + md5Hex(voice) + "\""));
    // The object is looked up under the encoded key here, and its digest shows that the file's
    // bytes arrived unchanged.
    EXPECT_EQ(server().object("zeblo", "voice%20messages/1%202.wav")["md5"], Value(md5Hex(voice)));
    const Value entry = lastEntry("PutObject");
    EXPECT_EQ(entry["path"], Value("/zeblo/voice%20messages/1%202.wav"));
    EXPECT_EQ(entry["signature"], Value("ok"));
}

TEST_F(StorageUploadRoad, AMultipartUploadIsOpenedFilledAndCompleted) {
    storage_test::StorageClient client(server());
    // The parts differ in size, 5242880 and 1000 bytes, so swapping or repeating one would change
    // the digest of the joined object.
    const platform::Bytes first = storage_test::patternBytes(5242880);
    const platform::Bytes last = storage_test::patternBytes(1000);

    auto create = std::make_shared<CLDStorageCreateMultipartUploadRequest>();
    create->bucket = "zeblo";
    create->key = "long.wav";
    create->contentType = "audio/wav";
    const Outcome opened = invoke(client, "CreateMultipartUpload", create, CLDStorageCreateMultipartUploadOutput::modelClass());
    ASSERT_FALSE(opened.error) << opened.error->description();
    auto upload = std::dynamic_pointer_cast<CLDStorageCreateMultipartUploadOutput>(opened.output);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->bucket, Value("zeblo"));
    EXPECT_EQ(upload->key, Value("long.wav"));
    // The later steps all carry this id, so the test stops here if none was returned.
    ASSERT_TRUE(upload->uploadId.isString());

    Value parts = Value::makeArray();
    int64_t number = 0;
    // Parts are sent in ascending order, numbered 1 and 2 by the increment below. The number also
    // names the file, giving "part1" and "part2".
    for (const auto* data : {&first, &last}) {
        auto part = std::make_shared<CLDStorageUploadPartRequest>();
        part->bucket = "zeblo";
        part->key = "long.wav";
        part->partNumber = ++number;
        part->uploadId = upload->uploadId;
        part->body = fileURL(writeFile("part" + std::to_string(number), *data));
        part->contentLength = static_cast<int64_t>(data->size());
        const Outcome sent = invoke(client, "UploadPart", part, CLDStorageUploadPartOutput::modelClass());
        ASSERT_FALSE(sent.error) << sent.error->description();
        auto output = std::dynamic_pointer_cast<CLDStorageUploadPartOutput>(sent.output);
        ASSERT_TRUE(output);
        EXPECT_EQ(output->ETag, Value("\"" + md5Hex(*data) + "\""));
        auto completed = std::make_shared<CLDStorageCompletedPart>();
        completed->partNumber = number;
        // The ETag handed back by the server goes into the completion list, quotes included, just
        // as a client would pass it on.
        completed->ETag = output->ETag;
        parts.append(Value(completed));
    }

    // Completing needs the id from the first step and the list gathered in the loop, so it can
    // only come after every part was accepted.
    auto complete = std::make_shared<CLDStorageCompleteMultipartUploadRequest>();
    complete->bucket = "zeblo";
    complete->key = "long.wav";
    complete->uploadId = upload->uploadId;
    complete->multipartUpload = std::make_shared<CLDStorageCompletedMultipartUpload>();
    complete->multipartUpload->parts = parts;
    const Outcome done = invoke(client, "CompleteMultipartUpload", complete, CLDStorageCompleteMultipartUploadOutput::modelClass());
    ASSERT_FALSE(done.error) << done.error->description();
    auto result = std::dynamic_pointer_cast<CLDStorageCompleteMultipartUploadOutput>(done.output);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->bucket, Value("zeblo"));
    EXPECT_EQ(result->key, Value("long.wav"));
    // The suffix counts the parts: two parts give an ETag ending in -2 before the closing quote.
    EXPECT_TRUE(result->ETag.stringOr().ends_with("-2\""));
    EXPECT_TRUE(result->location.stringOr().ends_with("/zeblo/long.wav"));

    // Joins the parts locally in the order of their numbers. The stored object's digest must equal
    // that of the joined bytes, which proves the order of assembly.
    platform::Bytes whole = first;
    whole.insert(whole.end(), last.begin(), last.end());
    EXPECT_EQ(server().object("zeblo", "long.wav")["md5"], Value(md5Hex(whole)));
    const Value entry = lastEntry("CompleteMultipartUpload");
    // The server records the part numbers it read from the XML body, here 1 and then 2, as
    // numbers.
    EXPECT_EQ(entry["parts"], Value::makeArray({1, 2}));
    // The XML namespace of the body has to come from the definition's MultipartUpload member, so
    // the expected value is read from there and not written out.
    EXPECT_EQ(entry["namespace"], definition()["shapes"]["CompleteMultipartUploadRequest"]["members"]["MultipartUpload"]
                                            ["xmlNamespace"]["uri"]);
    EXPECT_EQ(lastEntry("CreateMultipartUpload")["query"], Value("uploads="));
}

TEST_F(StorageUploadRoad, AnAbortedUploadTakesNoMoreParts) {
    storage_test::StorageClient client(server());
    auto create = std::make_shared<CLDStorageCreateMultipartUploadRequest>();
    create->bucket = "zeblo";
    create->key = "gone.wav";
    const Outcome opened = invoke(client, "CreateMultipartUpload", create, CLDStorageCreateMultipartUploadOutput::modelClass());
    ASSERT_FALSE(opened.error);
    // The id is kept by itself, because it is used again after the upload it names has been
    // aborted.
    const Value uploadId = std::dynamic_pointer_cast<CLDStorageCreateMultipartUploadOutput>(opened.output)->uploadId;

    auto abort = std::make_shared<CLDStorageAbortMultipartUploadRequest>();
    abort->bucket = "zeblo";
    abort->key = "gone.wav";
    abort->uploadId = uploadId;
    const Outcome aborted = invoke(client, "AbortMultipartUpload", abort, CLDStorageAbortMultipartUploadOutput::modelClass());
    ASSERT_FALSE(aborted.error) << aborted.error->description();
    // An answer with status 204 still yields an output model, so callers can tell success from
    // failure by the error alone.
    EXPECT_TRUE(std::dynamic_pointer_cast<CLDStorageAbortMultipartUploadOutput>(aborted.output));
    EXPECT_EQ(lastEntry("AbortMultipartUpload")["status"], Value(204));

    auto part = std::make_shared<CLDStorageUploadPartRequest>();
    part->bucket = "zeblo";
    part->key = "gone.wav";
    part->partNumber = 1;
    part->uploadId = uploadId;
    // The body "late" is 4 bytes long, which matches the content length below.
    part->body = Value(platform::dataFromString("late"));
    part->contentLength = 4;
    const Outcome late = invoke(client, "UploadPart", part, CLDStorageUploadPartOutput::modelClass());
    // The client side only has to report some error. The exact reason is checked in the server's
    // log.
    ASSERT_TRUE(late.error);
    EXPECT_EQ(lastEntry("UploadPart")["error"], Value("NoSuchUpload"));
}

TEST_F(StorageUploadRoad, ABodilessServerErrorIsRetriedAndNeverTakenForAStoredObject) {
    storage_test::StorageClient client(server());
    // The fault answers 10 times, which has to be more than the first send plus all retries.
    // Otherwise a later attempt would get through and store the object.
    server().addFault(R"({"operation": "PutObject", "action": "status", "status": 503, "body": false, "count": 10})");
    auto put = std::make_shared<CLDStoragePutObjectRequest>();
    put->bucket = "zeblo";
    put->key = "lost.wav";
    put->body = Value(platform::dataFromString("voice"));
    put->contentLength = 5;
    const Outcome outcome = invoke(client, "PutObject", put, CLDStoragePutObjectOutput::modelClass());
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.output);
    // One first send plus the configured retries: with a limit of 3 the server would log 4
    // entries.
    EXPECT_EQ(entries("PutObject").count(), 1u + client.configuration->maxRetryCount());
    EXPECT_TRUE(server().object("zeblo", "lost.wav").isNil());
}
