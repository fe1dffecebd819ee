// Keys that hold percent escapes name themselves: every road that takes a key
// (the storage client, the transfer manager in one request or in parts, a
// pre-signed URL) stores and finds the object under the key exactly as given,
// never under the key its escapes would decode to.

#include "TransferFixture.h"

#include "CLDStorage/PreSignedURL/CLDStoragePreSignedURL.h"
#include "platform/foundation/PercentEncoding.h"

#include <curl/curl.h>

using namespace transfer_test;
using storage_test::patternBytes;
using storage_test::wait;

namespace {

class PercentKeysTest : public TransferFixture {
protected:
    // The server's record of the object under exactly this key (its admin
    // path takes the key encoded once).
    static Value storedUnder(const std::string& key) {
        return server().object("zeblo", platform::percentEncode(key, platform::CharacterSet::unreserved()));
    }

    // The body of a plain GET of a pre-signed URL (libcurl, no signing of
    // its own), or nothing when the answer is not 200.
    static std::optional<platform::Data> fetch(const std::string& url) {
        CURL* easy = curl_easy_init();
        std::string body;
        const std::string connectTo = "::127.0.0.1:" + std::to_string(server().port());
        curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
        const std::string ca = testing_support::TestPKI::shared().path("root.pem");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        long status = 0;
        const CURLcode code = curl_easy_perform(easy);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(connect);
        curl_easy_cleanup(easy);
        if (code != CURLE_OK || status != 200)
            return std::nullopt;
        return platform::Data(body.begin(), body.end());
    }

    std::string presignedGet(const std::string& key) {
        CLDStorageGetPreSignedURLRequest request;
        request.bucket = "zeblo";
        request.key = key;
        request.HTTPMethod = CLDHTTPMethodGET;
        request.expires = platform::Date::now().addingTimeInterval(600);
        const CLDTaskPtr task = std::make_shared<CLDStoragePreSignedURLBuilder>(configurationFor(server()))->getPreSignedURL(request);
        EXPECT_FALSE(task->error()) << task->error()->description();
        return task->result().stringOr();
    }
};

TEST_F(PercentKeysTest, KeysWithEscapesAreStoredAndFoundAsGiven) {
    struct Case {
        const char* key;
        const char* decoded; // the key its escapes would make, never written
    };
    const Case cases[] = {{"a%41b", "aAb"}, {"a%2Fb", "a/b"}, {"Mix%20final.wav", "Mix final.wav"}, {"100%.wav", nullptr}};
    enum class Road { Client, ManagerOneRequest, ManagerParts };
    for (const Case& c : cases) {
        for (const Road road : {Road::Client, Road::ManagerOneRequest, Road::ManagerParts}) {
            SCOPED_TRACE(std::string(c.key) + " road " + std::to_string(int(road)));
            server().reset();
            const platform::Data data = patternBytes(road == Road::ManagerParts ? kPart + 100 : 2000);
            CLDTaskPtr task;
            if (road == Road::Client) {
                auto put = std::make_shared<CLDStoragePutObjectRequest>();
                put->bucket = Value("zeblo");
                put->key = Value(c.key);
                put->body = Value(data);
                put->contentLength = Value(static_cast<int64_t>(data.size()));
                task = wait(manager().storage()->putObject(put));
            } else {
                task = wait(manager().upload(uploadRequest(c.key, writeFile("percent.wav", data))));
            }
            ASSERT_FALSE(task->error()) << task->error()->description();
            const Value stored = storedUnder(c.key);
            ASSERT_TRUE(stored.isDictionary()) << "the object is under the key as given";
            EXPECT_EQ(stored["sha256"].stringOr(), sha256(data));
            if (c.decoded) {
                EXPECT_FALSE(storedUnder(c.decoded).isDictionary()) << "nothing under the decoded key";
            }
            EXPECT_EQ(fetch(presignedGet(c.key)), std::optional<platform::Data>(data)) << "the pre-signed GET of the key finds it";
            if (c.decoded) {
                EXPECT_FALSE(fetch(presignedGet(c.decoded))) << "nor does the decoded key's";
            }
        }
    }
}

} // namespace
