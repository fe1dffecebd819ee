// Signature Version 4 against known answers computed apart from the client
// and the local server (known_answers.py beside this file: Python's hmac over
// the published rules), and the canonicalisation rules one by one.

#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDCore/Utility/CLDLogger.h"
#include "platform/foundation/Clock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

using platform::HTTPHeaders;
using platform::URLRequest;

namespace {

constexpr const char* kAccessKey = "WTKEYID0000000000001";
constexpr const char* kSecretKey = "EXAMPLEKEYexampleSecretKey/0000000000000";
// Put on every request by requestFor(), so the known signatures do not depend on the clock. Its
// day is also the one in the expected credential scopes.
constexpr const char* kDate = "20261212T101530Z";

// The service in the endpoint decides which form of signing is used. Without a provider the fixed
// key pair is taken, which the known answers need.
std::shared_ptr<CLDSignatureV4Signer> signerFor(int32_t service, std::shared_ptr<CLDCredentialsProvider> provider = nullptr) {
    if (!provider) provider = CLDStaticCredentialsProvider::credentialsWithAccessKey(kAccessKey, kSecretKey);
    return CLDSignatureV4Signer::signerWithCredentialsProvider(provider, std::make_shared<CLDEndpoint>(CLDRegionUSEast1, service, false));
}

// The date is set before signing, and the signer takes it as the signing instant. A test that
// needs another instant overwrites the header.
std::shared_ptr<URLRequest> requestFor(const std::string& method, const std::string& url) {
    auto request = std::make_shared<URLRequest>(url);
    request->setHTTPMethod(method);
    request->setValue(kDate, "X-Cld-Date");
    return request;
}

// A missing header becomes an empty string, so a comparison fails with a readable message instead
// of an access to an empty optional.
std::string authorization(const URLRequest& request) { return request.valueForHTTPHeaderField("Authorization").value_or(""); }

TEST(SignatureV4Test, HeaderFormKnownAnswer) {
    // Every query piece is signed: the bare "flag" as "flag=", "x=y=z" with its second "=" escaped, both "a".
    auto request = requestFor("GET", "https://sts.cloud.test/a%20b/c~d?b=2&a=1&A=3&flag&x=y=z&a=9");
    // Runs of spaces and tabs inside a value are signed as one space: "agent with spaces" and, for
    // X-Custom, "a b".
    request->setValue("agent  with\t spaces", "User-Agent");
    request->setValue("a   b", "X-Custom");
    auto task = signerFor(CLDServiceSTS)->interceptRequest(request);
    ASSERT_FALSE(task->error());
    // By the canonical rules tested below, the path is signed as /a%2520b/c~d and the query as
    // A=3&a=1&a=9&b=2&flag=&x=y%3Dz. The test never sets Host, yet host is among the signed
    // headers, because the signer supplies it.
    EXPECT_EQ(authorization(*request),
              "CLD4-HMAC-SHA256 Credential=WTKEYID0000000000001/20261212/us-east-1/sts/cld4_request, "
              "SignedHeaders=host;user-agent;x-cld-date;x-custom, "
              "Signature=7872b328589dc9ee8bdc21d6ede6e30307833eed01449d2dd96967cdafe9e3c1");
    EXPECT_FALSE(request->valueForHTTPHeaderField("x-cld-content-sha256")) << "the header form adds no payload header";
}

TEST(SignatureV4Test, StorageFormWithDataBodyKnownAnswer) {
    // The path is decoded once and encoded again, so %41 is signed as "A" while %2B stays an
    // escape: /zeblo/Ab%2Bc.wav.
    auto request = requestFor("PUT", "https://storage.cloud.test/zeblo/%41b%2Bc.wav");
    request->setValue("5", "Content-Length");
    request->setHTTPBody(platform::Bytes{'h', 'e', 'l', 'l', 'o'});
    ASSERT_FALSE(signerFor(CLDServiceStorage)->interceptRequest(request)->error());
    EXPECT_EQ(authorization(*request),
              "CLD4-HMAC-SHA256 Credential=WTKEYID0000000000001/20261212/us-east-1/storage/cld4_request, "
              "SignedHeaders=content-length;content-type;host;x-cld-content-sha256;x-cld-date, "
              "Signature=da1059bdcbc3c2337cf7f26f775d70bc80920d7aed004c684913561840b6bf1c");
    // The SHA-256 of "hello" in hex. The header is itself signed, so it has to be set before the
    // signature is computed.
    EXPECT_EQ(request->valueForHTTPHeaderField("x-cld-content-sha256"),
              "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
    // The test gives no Content-Type. The signer fills in this default before signing, which is
    // why content-type is in the list above.
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "binary/octet-stream");
}

// A value padded at its ends is signed trimmed ("1 " as "1"), as the service
// computes it; a query written by hand is signed as the service reads it:
// lower-case escapes, "+", a second "=" and "~" written as an escape.
TEST(SignatureV4Test, PaddedValuesAndAHandWrittenQueryKnownAnswer) {
    // The query is signed as e=~&s=a%2Bb&tag=a%2Fb&uploads=&x=y%3Dz: each piece is decoded,
    // escaped afresh and then sorted by name.
    auto request = requestFor("PUT", "https://storage.cloud.test/zeblo/k.bin?tag=a%2fb&x=y=z&s=a+b&e=%7e&uploads");
    request->setValue("5", "Content-Length");
    request->setValue("1 ", "x-cld-meta-a");
    request->setValue("  two   words\t", "x-cld-meta-b");
    request->setHTTPBody(platform::Bytes{'h', 'e', 'l', 'l', 'o'});
    ASSERT_FALSE(signerFor(CLDServiceStorage)->interceptRequest(request)->error());
    EXPECT_EQ(authorization(*request),
              "CLD4-HMAC-SHA256 Credential=WTKEYID0000000000001/20261212/us-east-1/storage/cld4_request, "
              "SignedHeaders=content-length;content-type;host;x-cld-content-sha256;x-cld-date;x-cld-meta-a;x-cld-meta-b, "
              "Signature=710f83ef9e2851600aeef645807e9298ad6a826e69ace1d5870c7c342ec48e46");
}

TEST(SignatureV4Test, TheRequestsOwnDateIsTheSigningInstantAcrossADayBoundary) {
    // Stamped one second before midnight, signed one second after: scope and
    // chunks still belong to the stamped day.
    platform::Clock::useVirtual(1798761601.0); // 2027-01-01T00:00:01Z
    auto request = requestFor("PUT", "https://storage.cloud.test/zeblo/voice.wav");
    request->setValue("20261231T235959Z", "X-Cld-Date");
    request->setHTTPBodyStream(platform::BodyStream::withData(platform::Bytes(10, 'v')));
    const auto task = signerFor(CLDServiceStorage)->interceptRequest(request);
    // Brought back before the first ASSERT, so a failure here cannot leave later tests on the
    // virtual clock. The stream is read after this, on real time, and must still use the stamped
    // day.
    platform::Clock::useReal();
    ASSERT_FALSE(task->error());
    EXPECT_NE(authorization(*request).find("/20261231/us-east-1/storage/cld4_request"), std::string::npos) << authorization(*request);
    // The chunks' strings to sign can be seen only in the debug log, so the level is raised before
    // the stream is read.
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelDebug);
    testsupport::LogCapture log;
    auto& stream = *request->httpBodyStream();
    ASSERT_TRUE(stream.open());
    uint8_t buffer[4096];
    // The data is of no interest; reading to the end makes the stream sign its chunks and log what
    // it signs.
    while (stream.read(buffer, sizeof buffer) > 0) {
    }
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
    // Three lines in a row of a chunk's string to sign: the algorithm, the full stamp and the
    // scope, which begins with the stamped day.
    EXPECT_NE(log.text().find("CLD4-HMAC-SHA256-PAYLOAD\n20261231T235959Z\n20261231/"), std::string::npos) << log.text();
}

TEST(SignatureV4Test, DerivedKeyKnownAnswer) {
    // The same chain as `openssl dgst -sha256 -mac HMAC` four times over.
    EXPECT_EQ(CLDSignatureSignerUtility::hexEncode(CLDSignatureV4Signer::getV4DerivedKey(kSecretKey, "20261212", "us-east-1", "sts")),
              "dcbd84f10596430040d0e256cd926a5af42235389721bf30e292d47fe3fb6bf4");
}

TEST(SignatureV4Test, CanonicalQueryRules) {
    // Sorting compares names first and values second, not whole pieces. In "a=2&a=1&a-b=0" a
    // comparison of whole pieces would put "a-b=0" first, as "-" comes before "=" in ASCII. Names
    // are compared after decoding: "%6Bey" is "key", so it sorts beside the other "key" by value.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"uploads=", "uploads="},                       // a bare name with "=" stays
        {"uploads", "uploads="},                        // without "=" it is signed with an empty value
        {"uploads&prefix=a", "prefix=a&uploads="},      // also beside other parameters
        {"b=1&B=2&a=3", "B=2&a=3&b=1"},                 // plain character-code order: upper case first
        {"a=2&a=1&a-b=0", "a=1&a=2&a-b=0"},             // duplicates kept, by name, then value
        {"x=y=z&k=v", "k=v&x=y%3Dz"},                   // a second "=" belongs to the value, escaped
        {"key=a%2Fb&e=%20&", "e=%20&key=a%2Fb"},        // upper-case escapes stay; an empty piece names nothing
        {"key=a%2fb&%6Bey=%7e", "key=a%2Fb&key=~"},     // escapes decoded once and written again, upper case
        {"s=a+b&t=a b&u=%zz", "s=a%2Bb&t=a%20b&u=%25zz"}, // "+", a raw space and a lone "%" escaped
    };
    for (const auto& [query, canonical] : cases) EXPECT_EQ(CLDSignatureV4Signer::getCanonicalizedQueryString(query), canonical) << query;
}

TEST(SignatureV4Test, CanonicalHeaderWhitespaceAndNames) {
    // Mixed case and out of order on purpose: names are lowered and then sorted, so X-B follows
    // x-a.
    const HTTPHeaders headers{{"X-B", "  two   words\t"}, {"Host", "h"}, {"x-a", "one"}};
    EXPECT_EQ(CLDSignatureV4Signer::getCanonicalizedHeaderString(headers), "host:h\nx-a:one\nx-b:two words\n");
    // Blanks at the ends go and inner runs shrink to one space. A value of blanks alone becomes
    // empty, but its line stays.
    const std::pair<const char*, const char*> values[] = {
        {"1 ", "1"}, {" 1", "1"}, {"\t1\t", "1"}, {"a  \t b", "a b"}, {"", ""}, {"   ", ""}, {"a b", "a b"},
    };
    for (const auto& [value, canonical] : values)
        EXPECT_EQ(CLDSignatureV4Signer::getCanonicalizedHeaderString(HTTPHeaders{{"x-a", value}}),
                  std::string("x-a:") + canonical + "\n")
            << "[" << value << "]";
    // This list must name the same headers in the same order as the canonical string, or the
    // service would rebuild a different text from it.
    EXPECT_EQ(CLDSignatureV4Signer::getSignedHeadersString(headers), "host;x-a;x-b");
}

TEST(SignatureV4Test, PathNormalisationPerForm) {
    // Storage decodes once and encodes again; the header form encodes once more.
    struct Case {
        int32_t service;
        const char* url;
        const char* line; // the path line of the canonical request
    };
    // In the header form the "%" of an existing escape is escaped again, so %20 becomes %2520.
    // Storage turns %7E into a plain "~", which needs no escape. A URL without a path is signed as
    // "/" in both forms.
    const Case cases[] = {
        {CLDServiceStorage, "https://storage.cloud.test/b/a%20b", "/b/a%20b"},
        {CLDServiceStorage, "https://storage.cloud.test/b/%7Ex", "/b/~x"},
        {CLDServiceStorage, "https://storage.cloud.test", "/"},
        {CLDServiceSTS, "https://sts.cloud.test/a%20b", "/a%2520b"},
        {CLDServiceSTS, "https://sts.cloud.test", "/"},
    };
    // The canonical request is not returned by the signer, so its path line is looked up in the
    // debug log.
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelDebug);
    for (const Case& c : cases) {
        // A new capture for each case, so a match cannot come from the log of an earlier one.
        testsupport::LogCapture log;
        auto request = requestFor("GET", c.url);
        ASSERT_FALSE(signerFor(c.service)->interceptRequest(request)->error());
        // The opening bracket, the method and the line break on both sides pin the whole path
        // line; a path that only contains the expected text does not match.
        EXPECT_NE(log.text().find(std::string("[GET\n") + c.line + "\n"), std::string::npos) << c.url << "\n" << log.text();
    }
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
}

TEST(SignatureV4Test, HostIsSetOnceAndAuthorizationReplaced) {
    // The URL names port 8443 while the Host set by the caller has no port. That value must come
    // out unchanged and not doubled.
    auto request = requestFor("GET", "https://storage.cloud.test:8443/b/k");
    request->setValue("storage.cloud.test", "Host");
    // Stands for a request that was signed before. The new value must take the place of the old
    // one, not follow it.
    request->setValue("stale", "Authorization");
    ASSERT_FALSE(signerFor(CLDServiceStorage)->interceptRequest(request)->error());
    EXPECT_EQ(request->valueForHTTPHeaderField("Host"), "storage.cloud.test");
    EXPECT_TRUE(authorization(*request).starts_with("CLD4-HMAC-SHA256 Credential="));
}

TEST(SignatureV4Test, TheFormFollowsTheServiceNotTheHostName) {
    // A storage endpoint behind any host name signs the payload; a host that
    // merely contains "storage" does not make another service's request storage-signed.
    auto storage = requestFor("PUT", "https://objects.example.test/b/k");
    ASSERT_FALSE(signerFor(CLDServiceStorage)->interceptRequest(storage)->error());
    // The payload hash header marks the storage form; the header form adds none.
    EXPECT_TRUE(storage->valueForHTTPHeaderField("x-cld-content-sha256"));
    auto other = requestFor("GET", "https://storage-like.cloud.test/");
    ASSERT_FALSE(signerFor(CLDServiceSTS)->interceptRequest(other)->error());
    EXPECT_FALSE(other->valueForHTTPHeaderField("x-cld-content-sha256"));
}

TEST(SignatureV4Test, MissingCredentialsFailInsteadOfSendingUnsigned) {
    // A static provider claims its key members even when a key is absent, and one missing key is
    // enough for an error. That is what separates it from the anonymous provider, which claims no
    // members.
    auto noKeys = CLDStaticCredentialsProvider::credentialsWithAccessKey(std::nullopt, kSecretKey);
    for (int32_t service : {CLDServiceStorage, CLDServiceSTS}) {
        auto request = requestFor("GET", "https://storage.cloud.test/b/k");
        const auto task = signerFor(service, noKeys)->interceptRequest(request);
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain(), CLDSignatureErrorDomain);
        // A refused request must not carry an Authorization header that could still be sent.
        EXPECT_FALSE(request->valueForHTTPHeaderField("Authorization"));
    }
    // Anonymous credentials have no key members: such requests leave unsigned, on purpose.
    auto anonymous = requestFor("POST", "https://sts.cloud.test/");
    ASSERT_FALSE(signerFor(CLDServiceSTS, std::make_shared<CLDAnonymousCredentialsProvider>())->interceptRequest(anonymous)->error());
    EXPECT_FALSE(anonymous->valueForHTTPHeaderField("Authorization"));
    EXPECT_FALSE(anonymous->valueForHTTPHeaderField("X-Cld-Security-Token"));
}

TEST(SignatureV4Test, ContentMD5OnlyWhereStorageDemandsIt) {
    struct Case {
        const char* method;
        const char* query;
        bool expected;
    };
    // Both the method and the query name count: PUT with "tagging" gets the header, GET with
    // "tagging" does not. The name is recognised with or without "=", as "cors" and "lifecycle="
    // show.
    const Case cases[] = {{"PUT", "tagging", true}, {"PUT", "lifecycle=", true}, {"PUT", "cors", true}, {"POST", "delete", true},
                          {"PUT", "", false},       {"POST", "uploads", false},  {"GET", "tagging", false}};
    for (const Case& c : cases) {
        auto request = requestFor(c.method, std::string("https://storage.cloud.test/b?") + c.query);
        request->setHTTPBody(platform::Bytes{'x'});
        ASSERT_FALSE(signerFor(CLDServiceStorage)->interceptRequest(request)->error());
        EXPECT_EQ(request->valueForHTTPHeaderField("Content-MD5").has_value(), c.expected) << c.method << " " << c.query;
    }
    // A Content-MD5 set by the caller wins, even one that is no digest at all.
    auto given = requestFor("PUT", "https://storage.cloud.test/b?tagging");
    given->setValue("kept", "Content-MD5");
    ASSERT_FALSE(signerFor(CLDServiceStorage)->interceptRequest(given)->error());
    EXPECT_EQ(given->valueForHTTPHeaderField("Content-MD5"), "kept");
}

// A provider with a session token, for the log test.
class TemporaryCredentials : public CLDCredentialsProvider {
public:
    // Having a session key, this provider makes the signer add X-Cld-Security-Token, which gives
    // the log test a third credential to look for.
    bool implements(CLDCredentialsMember member) const override { return member != CLDCredentialsMember::Refresh; }
    std::optional<std::string> accessKey() const override { return kAccessKey; }
    std::optional<std::string> secretKey() const override { return kSecretKey; }
    std::optional<std::string> sessionKey() const override { return "SESSIONTOKENSECRET42"; }
};

TEST(SignatureV4Test, SecretsNeverReachTheLogEvenAtTheMostVerboseLevel) {
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelVerbose);
    testsupport::LogCapture log;
    for (int32_t service : {CLDServiceStorage, CLDServiceSTS}) {
        auto request = requestFor("PUT", "https://storage.cloud.test/b/k");
        // A secret that comes from the caller's own headers rather than from the provider. It is
        // signed like other headers, so the canonical request in the log is where it could appear.
        request->setValue("customer-secret-key-material", "x-cld-server-side-encryption-customer-key");
        request->setHTTPBody(platform::Bytes{'b', 'o', 'd', 'y'});
        ASSERT_FALSE(signerFor(service, std::make_shared<TemporaryCredentials>())->interceptRequest(request)->error());
        // Shows that the token really was used, so its absence from the log means something.
        EXPECT_EQ(request->valueForHTTPHeaderField("X-Cld-Security-Token"), "SESSIONTOKENSECRET42");
    }
    // Logging goes back to errors only before the checks, as later tests share the same default
    // logger.
    CLDLogger::defaultLogger()->setLogLevel(CLDLogLevelError);
    const std::string text = log.text();
    // Without this line the search below would also pass on an empty log.
    EXPECT_NE(text.find("Canonical request"), std::string::npos) << "the test must see the verbose lines";
    // The derived key can sign in place of the secret for that day, region and service, so it must
    // stay out of the log too. It is searched for in hex, the form in which a log line could show
    // it.
    const std::string signingKey = CLDSignatureSignerUtility::hexEncode(CLDSignatureV4Signer::getV4DerivedKey(kSecretKey, "20261212", "us-east-1", "storage"));
    for (const std::string& secret : {std::string(kSecretKey), std::string("SESSIONTOKENSECRET42"),
                                      std::string("customer-secret-key-material"), signingKey}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

} // namespace
