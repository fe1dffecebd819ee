// The storage client against the local storage server over TLS with the
// production host names: every one of its operations through the operation
// table, the class-level registry, and the request model's life cycle.

#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDStorage/Client/CLDStorage.h"
#include "CLDStorage/Client/CLDStorageErrors.h"
#include "cldcore_networking/StorageFixture.h"
#include "platform/security/Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using platform::Value;
using storage_test::StorageFixture;
using testing_support::StorageServer;

namespace {

// The signing keys are the ones the server checks against, so a correctly built request is logged
// with the signature "ok". The session configuration comes from the running server, so the server
// has to be started before this is called.
std::shared_ptr<CLDServiceConfiguration> configurationFor(StorageServer& server) {
    auto provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(StorageServer::kAccessKey,
                                                                           StorageServer::kSecretKey);
    auto configuration = CLDServiceConfiguration::configurationWithRegion(CLDRegionUSEast1, provider);
    configuration->setSessionConfiguration(server.sessionConfiguration());
    return configuration;
}

// Gives each test its own client on top of the fixture's server, so configuration and connections
// are not carried over between tests.
class StorageClientTest : public StorageFixture {
protected:
    // The base class has to be set up first, because the configuration is built from its server.
    void SetUp() override {
        StorageFixture::SetUp();
        client_ = std::make_shared<CLDStorage>(configurationFor(server()));
    }
    CLDStorage& client() { return *client_; }

    // Stores the data in the bucket "zeblo" and waits for the answer. It asserts nothing itself:
    // callers check the returned task, since some of them expect the upload to fail.
    CLDTaskPtr put(const std::string& key, const platform::Data& data) {
        auto request = std::make_shared<CLDStoragePutObjectRequest>();
        request->bucket = Value("zeblo");
        request->key = Value(key);
        request->body = Value(data);
        request->contentLength = Value(static_cast<int64_t>(data.size()));
        return storage_test::wait(client().putObject(request));
    }

private:
    std::shared_ptr<CLDStorage> client_;
};

// Where the server cannot tell two operations apart on the wire.
std::string serverName(const std::string& operation) {
    // Maps the client's operation name to the one the server writes in its log. For example,
    // GetBucketLifecycleConfiguration is logged as GetBucketLifecycle, and a name not listed here
    // is used unchanged.
    static const std::map<std::string, std::string> same = {
        {"GetBucketLifecycleConfiguration", "GetBucketLifecycle"},
        {"GetBucketNotificationConfiguration", "GetBucketNotification"},
        {"PutBucketLifecycleConfiguration", "PutBucketLifecycle"},
        {"PutBucketNotificationConfiguration", "PutBucketNotification"},
    };
    auto found = same.find(operation);
    return found == same.end() ? operation : found->second;
}

// Skips properties the model does not declare. That lets one block of calls fill the common
// members of every request type in the table.
void setIfDeclared(CLDMapModel& model, const std::string& key, const Value& value) {
    if (model.classObject().propertyNamed(key))
        model.setValueForKey(value, key);
}

TEST_F(StorageClientTest, EveryOperationGoesThroughTheTableAndIsAcceptedOrParsed) {
    const auto& operations = CLDStorage::operations();
    // The table's size is pinned, so an added or removed operation has to be reflected here.
    ASSERT_EQ(operations.size(), 56u);
    // These are 23 bytes, the length that HeadObject is expected to report below.
    const platform::Data object = platform::dataFromString("the object of the table");
    const std::string key = "table/object.bin";

    // An open multipart upload for the part operations.
    auto create = std::make_shared<CLDStorageCreateMultipartUploadRequest>();
    create->bucket = Value("zeblo");
    create->key = Value(key);
    const CLDTaskPtr created = storage_test::wait(client().createMultipartUpload(create));
    ASSERT_FALSE(created->error()) << created->error()->description();
    // The upload stays open for the whole loop, because the abort and the completion are answered
    // by scripts.
    const Value uploadId = created->result().as<CLDStorageCreateMultipartUploadOutput>()->uploadId;
    ASSERT_FALSE(uploadId.stringOr().empty());
    // One part is stored in advance so that ListParts has something to list. The loop later sends
    // part number 1 again with the same bytes, and the list is still expected to hold one part.
    auto part = std::make_shared<CLDStorageUploadPartRequest>();
    part->bucket = Value("zeblo");
    part->key = Value(key);
    part->uploadId = uploadId;
    part->partNumber = Value(1);
    part->body = Value(object);
    part->contentLength = Value(static_cast<int64_t>(object.size()));
    ASSERT_FALSE(storage_test::wait(client().uploadPart(part))->error());

    // Scripted answers (given after the server's checks) for what the server
    // does not keep, each with what its result must then say.
    struct Script {
        const char* body;
        int status;
        std::function<void(const Value&)> check;
    };
    // The keys are the client's operation names. They are translated by serverName only when the
    // fault is added.
    const std::map<std::string, Script> scripts = {
        {"ListBuckets",
         {"<ListAllMyBucketsResult><Owner><ID>owner</ID></Owner><Buckets><Bucket><Name>zeblo</Name></"
          "Bucket></Buckets></ListAllMyBucketsResult>",
          200,
          [](const Value& result) {
              auto output = result.as<CLDStorageListBucketsOutput>();
              ASSERT_TRUE(output && output->buckets.count() == 1);
              EXPECT_EQ(output->buckets.at(0).as<CLDStorageBucket>()->name.stringOr(), "zeblo");
          }}},
        {"CompleteMultipartUpload",
         {"<CompleteMultipartUploadResult><Bucket>zeblo</Bucket><Key>k</Key><ETag>\"abc-2\"</ETag></"
          "CompleteMultipartUploadResult>",
          200,
          [](const Value& result) {
              EXPECT_EQ(result.as<CLDStorageCompleteMultipartUploadOutput>()->ETag.stringOr(), "\"abc-2\"");
          }}},
        {"AbortMultipartUpload", {"", 204, nullptr}},
        {"CopyObject", {"<CopyObjectResult><ETag>\"c\"</ETag></CopyObjectResult>", 200, nullptr}},
        {"UploadPartCopy", {"<CopyPartResult><ETag>\"p\"</ETag></CopyPartResult>", 200, nullptr}},
        {"GetBucketVersioning",
         {"<VersioningConfiguration><Status>Enabled</Status></VersioningConfiguration>", 200,
          [](const Value& result) {
              // The text "Enabled" has to be turned into an enum number, and 0 would mean that it
              // was not recognized. The property is read by name through the general model
              // interface.
              EXPECT_NE(result.as<CLDMapModel>()->valueForKey("status").integerValue(), 0);
          }}},
    };
    // What the server's own answers must give.
    const std::map<std::string, std::function<void(const Value&)>> checks = {
        {"GetObject",
         [&](const Value& r) { EXPECT_EQ(*r.as<CLDStorageGetObjectOutput>()->body.asData(), object); }},
        {"HeadObject",
         [&](const Value& r) {
             EXPECT_EQ(r.as<CLDStorageHeadObjectOutput>()->contentLength.integerValue(), 23);
         }},
        {"ListObjects",
         [&](const Value& r) { EXPECT_EQ(r.as<CLDStorageListObjectsOutput>()->contents.count(), 1u); }},
        {"ListParts",
         [&](const Value& r) { EXPECT_EQ(r.as<CLDStorageListPartsOutput>()->parts.count(), 1u); }},
        {"UploadPart",
         [&](const Value& r) {
             EXPECT_EQ(r.as<CLDStorageUploadPartOutput>()->ETag.stringOr(),
                       "\"" + platform::hexString(platform::Digest::md5(object)) + "\"");
         }},
    };

    for (const CLDStorage::Operation& operation : operations) {
        SCOPED_TRACE(operation.selector);
        // Stored again in each round, so that every operation finds the object whatever an earlier
        // one did to it.
        ASSERT_FALSE(put(key, object)->error());
        // Taken after the upload above, so the entry at this index is the one made by the
        // operation under test.
        const size_t before = server().log().count();
        // The instance is made from the table's input class and cast without a check, so each
        // input class has to derive from CLDRequest.
        auto request = std::static_pointer_cast<CLDRequest>(operation.inputClass().makeInstance());
        setIfDeclared(*request, "bucket", Value("zeblo"));
        setIfDeclared(*request, "key", Value(key));
        setIfDeclared(*request, "uploadId", uploadId);
        setIfDeclared(*request, "partNumber", Value(1));
        // The two source properties take the bucket and the key joined by a slash, here
        // "zeblo/table/object.bin".
        setIfDeclared(*request, "replicateSource", Value("zeblo/" + key));
        setIfDeclared(*request, "copySource", Value("zeblo/" + key));
        // These two operations need the real bytes, as their results are compared with the object.
        // The properties are set without the guard because both request types declare them.
        if (std::string(operation.operationName) == "PutObject" ||
            std::string(operation.operationName) == "UploadPart") {
            request->setValueForKey(Value(object), "body");
            request->setValueForKey(Value(static_cast<int64_t>(object.size())), "contentLength");
        }
        const auto script = scripts.find(operation.operationName);
        if (script != scripts.end()) {
            // The fault has to be in place before the operation is sent, and it must carry the
            // server's name for the operation or it would not match.
            server().addFault(*platform::JSON::writeString(
                Value::makeDictionary({{"operation", serverName(operation.operationName)},
                                       {"action", "respond"},
                                       {"status", script->second.status},
                                       {"body", script->second.body}})));
        }

        const CLDTaskPtr task = storage_test::wait(operation.invoke(client(), request));
        ASSERT_TRUE(task->isCompleted());
        ASSERT_FALSE(task->error()) << task->error()->description();
        EXPECT_FALSE(request->internalRequest()) << "a request model serves one operation";

        const Value log = server().log();
        // Exactly one new entry means the operation was sent once and not retried. Asserting it
        // first also keeps the index below in range.
        ASSERT_EQ(log.count(), before + 1);
        const Value entry = log.at(before);
        EXPECT_EQ(entry["operation"].stringOr(), serverName(operation.operationName));
        // The method in the log must agree with the table's entry, which ties the table to what is
        // really sent.
        EXPECT_EQ(entry["method"].stringOr(), cld_stringWithHTTPMethod(operation.HTTPMethod).value_or(""));
        EXPECT_EQ(entry["signature"].stringOr(), "ok");
        EXPECT_EQ(entry["host"].stringOr(), "storage.cloud.test");

        // A null output class marks an operation without an output model, and its result then
        // stays a plain dictionary.
        if (const CLDModelClass* output = operation.outputClass()) {
            auto model = task->result().as<CLDMapModel>();
            ASSERT_TRUE(model);
            // Class objects are compared by address, so a result of a derived or unrelated class
            // would fail.
            EXPECT_EQ(&model->classObject(), output);
        } else {
            EXPECT_TRUE(task->result().isDictionary());
        }
        // Scripted operations and those the server answers itself have separate checks. An
        // operation found in neither map has passed with the general checks above.
        if (script != scripts.end() && script->second.check)
            script->second.check(task->result());
        if (auto check = checks.find(operation.operationName); check != checks.end())
            check->second(task->result());
    }
}

// A sub-resource written bare in the address ("?uploads") beside parameters
// of the request is signed with them: the service counts every piece of the
// query, and refuses a signature that leaves one out.
TEST_F(StorageClientTest, BareSubresourcesBesideParametersAreSigned) {
    const std::string key = "versions/object.bin";
    ASSERT_FALSE(put(key, platform::dataFromString("x"))->error());
    // Each case joins one bare sub-resource with one parameter set on the model. The last column
    // is the exact query expected on the wire: "voice/" becomes voice%2F, and maxKeys becomes
    // max-keys.
    const struct {
        const char* operation;
        const char* property;
        Value value;
        const char* query;
    } cases[] = {
        {"ListMultipartUploads", "prefix", Value("voice/"), "uploads&prefix=voice%2F"},
        {"ListObjectVersions", "maxKeys", Value(5), "versions&max-keys=5"},
        {"GetObjectAcl", "versionId", Value("v1"), "acl&versionId=v1"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.operation);
        const auto& operations = CLDStorage::operations();
        const auto operation = std::find_if(operations.begin(), operations.end(), [&](const CLDStorage::Operation& candidate) {
            return std::string(candidate.operationName) == item.operation;
        });
        // The iterator is used below, so a name missing from the table has to stop the test here.
        ASSERT_NE(operation, operations.end());
        auto request = std::static_pointer_cast<CLDRequest>(operation->inputClass().makeInstance());
        setIfDeclared(*request, "bucket", Value("zeblo"));
        setIfDeclared(*request, "key", Value(key));
        // Set without the guard, since the property is the point of the case and must exist on the
        // model.
        request->setValueForKey(item.value, item.property);
        const CLDTaskPtr task = storage_test::wait(operation->invoke(client(), request));
        ASSERT_TRUE(task->isCompleted());
        EXPECT_FALSE(task->error()) << task->error()->description();
        // The newest entry is the last one in the log, at the count minus one.
        const Value entry = server().log().at(server().log().count() - 1);
        // The sub-resource stands first and without an equals sign, and the parameter follows it.
        EXPECT_EQ(entry["query"].stringOr(), item.query);
        EXPECT_EQ(entry["signature"].stringOr(), "ok");
    }
}

// A key is a name, not a path: its dots and empty segments reach the
// service as given, signed as sent, and the object is stored under it.
TEST_F(StorageClientTest, KeysWithDotSegmentsAreStoredAsGiven) {
    // The keys cover a dot segment and a double-dot segment at the start, in the middle and at the
    // end, as well as empty segments. Ordinary path cleaning would turn "e/./../f" into "f", which
    // would be a different object.
    for (const std::string key : {"a//x/./y/../z", "./a", "../b", "c/..", "d/.", "e/./../f", "..", "g//"}) {
        SCOPED_TRACE(key);
        // The key serves as its own body, so the stored size must equal the key's length: 13 bytes
        // for "a//x/./y/../z". That also ties each stored object to its case.
        const auto task = put(key, platform::dataFromString(key));
        ASSERT_FALSE(task->error()) << task->error()->description();
        const Value entry = server().log().at(server().log().count() - 1);
        EXPECT_EQ(entry["signature"].stringOr(), "ok");
        EXPECT_EQ(entry["key"].stringOr(), key);
        // Looks the object up under the unchanged key, so a match shows that it was not stored
        // under a shortened name.
        EXPECT_EQ(server().object("zeblo", key)["size"].integerValue(), static_cast<int64_t>(key.size()));
    }
}

TEST_F(StorageClientTest, FailuresReachTheCallerAndReleaseTheRequest) {
    auto request = std::make_shared<CLDStorageGetObjectRequest>();
    request->bucket = Value("zeblo");
    request->key = Value("missing.bin");
    const CLDTaskPtr task = storage_test::wait(client().getObject(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), CLDStorageErrorDomain);
    // The service's code from the answer has become an error of the storage domain, so callers do
    // not have to search the result for it.
    EXPECT_EQ(task->error()->code(), CLDStorageErrorNoSuchKey);
    EXPECT_EQ(server().log().count(), 1u) << "a missing key is not retried";
    EXPECT_FALSE(request->internalRequest());
    // The same model is used a second time on purpose. It must fail without reaching the server,
    // so the log count below stays at 1.
    const CLDTaskPtr again = storage_test::wait(client().getObject(request));
    ASSERT_TRUE(again->error()) << "a request model is sent once";
    EXPECT_EQ(server().log().count(), 1u);

    // An error inside a 200 answer is retried, then reported.
    server().addFault(R"({"operation": "PutObject", "action": "error-200", "count": 9})");
    const CLDTaskPtr failed = put("k.bin", platform::dataFromString("x"));
    ASSERT_TRUE(failed->error());
    EXPECT_EQ(failed->error()->domain(), CLDStorageErrorDomain);
    // Four entries are the first send and three retries.
    EXPECT_EQ(entries("PutObject").count(), 4u);
    // Although each answer had status 200, nothing may be stored under the key.
    EXPECT_TRUE(server().object("zeblo", "k.bin").isNil());
}

// The client's session checks the server in the handshake itself: an upload
// opens one connection and completes its handshake, with none broken off
// first, and the next upload goes over the same connection.
TEST_F(StorageClientTest, UploadsMakeOnlyTheConnectionTheyNeed) {
    for (const char* key : {"first.bin", "second.bin"}) {
        SCOPED_TRACE(key);
        const CLDTaskPtr task = put(key, platform::dataFromString("a body of its own"));
        ASSERT_FALSE(task->error()) << task->error()->description();
        // Asking for the counts opens a connection too, and that one is already counted. The first
        // round gives 2, the upload and this question. The second gives 3, because only the new
        // question adds a handshake while the upload reuses its connection.
        const Value handshakes = server().handshakes(); // its own connection among the completed
        EXPECT_EQ(handshakes["failed"].integerValue(), 0);
        EXPECT_EQ(handshakes["completed"].integerValue(), std::string(key) == "first.bin" ? 2 : 3);
    }
}

TEST_F(StorageClientTest, TheClientWorksOnItsOwnCopyOfTheConfiguration) {
    // Built separately from the fixture's client, so that the caller's configuration can be
    // inspected after a client was made from it.
    auto configuration = configurationFor(server());
    // A region other than the helper's default shows that the endpoint is derived from the
    // configuration passed in. It must be set before the client is made, as the client takes its
    // copy then.
    configuration->setRegionType(CLDRegionEUWest1);
    const CLDStorage client(configuration);
    // The endpoint and the interceptors are added to the client's copy only, so the caller can use
    // one configuration for several clients without them piling up.
    EXPECT_FALSE(configuration->endpoint());
    EXPECT_FALSE(configuration->requestInterceptors());
    EXPECT_EQ(client.configuration()->endpoint()->URL(),
              CLDEndpoint(CLDRegionEUWest1, CLDServiceStorage, false).URL());
    EXPECT_EQ(client.configuration()->baseURL(), client.configuration()->endpoint()->URL());
    ASSERT_TRUE(client.configuration()->requestInterceptors());
    // The order matters as well as the number: the signature covers the request as it stands, so a
    // header changed after signing could make the server refuse it.
    EXPECT_EQ(client.configuration()->requestInterceptors()->size(), 2u);
    EXPECT_TRUE(client.configuration()->requestInterceptors()->back()->credentialsProvider())
        << "the signer comes last";

    const std::string base = client.configuration()->endpoint()->URL();
    // In this address the slash inside the key is encoded as %2F and the space as %20. The third
    // argument follows the question mark.
    EXPECT_EQ(client.urlStringWithBucketName("zeblo", "a b/c.wav", "acl"), base + "/zeblo/a%20b%2Fc.wav?acl");
    // Without a key or a sub-resource the address ends at the bucket, with no trailing slash or
    // question mark.
    EXPECT_EQ(client.urlStringWithBucketName("zeblo", std::nullopt, std::nullopt), base + "/zeblo");
    // The bucket is required, and without one there is no address at all.
    EXPECT_FALSE(client.urlStringWithBucketName(std::nullopt, "k", std::nullopt));
}

TEST_F(StorageClientTest, DefaultClientAndRegistry) {
    // Runs before anything in this process sets a default configuration.
    if (!CLDServiceManager::defaultServiceManager().defaultServiceConfiguration()) {
        EXPECT_THROW(CLDStorage::defaultStorage(), platform::Exception);
    }
    CLDServiceManager::defaultServiceManager().setDefaultServiceConfiguration(configurationFor(server()));
    // Two calls must give the same object, which shows that the default client is created once and
    // kept.
    EXPECT_EQ(CLDStorage::defaultStorage(), CLDStorage::defaultStorage());

    // An unknown key gives null and does not create a client.
    EXPECT_FALSE(CLDStorage::StorageForKey("never"));
    CLDStorage::registerStorageWithConfiguration(configurationFor(server()), "first");
    // Holding this pointer keeps the first client alive, so the second one cannot get the same
    // address and the comparison below is meaningful.
    auto first = CLDStorage::StorageForKey("first");
    // Registering under a key already in use replaces the client, and those who still hold the
    // earlier one keep it.
    CLDStorage::registerStorageWithConfiguration(configurationFor(server()), "first");
    auto second = CLDStorage::StorageForKey("first");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    // Removing drops the registry's entry, so the next lookup gives null even though this test
    // still holds the client.
    CLDStorage::removeStorageForKey("first");
    EXPECT_FALSE(CLDStorage::StorageForKey("first"));
}

} // namespace
