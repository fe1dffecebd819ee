// Signature Version 2 in the form body, against signatures computed by the
// openssl command from the same string to sign.

#include "CLDCore/Signing/CLDSignatureV2Signer.h"
#include "CLDCore/Signing/CLDSignatureV4Signer.h"
#include "CLDCore/Signing/CLDStaticCredentialsProvider.h"
#include "CLDCore/Utility/CLDDateExtensions.h"
#include "CLDCore/Utility/CLDStringExtensions.h"
#include "cldcore/ExternalTool.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// A provider with a session token.
class TemporaryProvider : public CLDCredentialsProvider {
public:
    // Claims every member, so the signer meets a session key. Its "/", "+" and "=", like those in
    // the secret, show whether values are escaped in the body but used raw as the HMAC key.
    bool implements(CLDCredentialsMember) const override { return true; }
    std::optional<std::string> accessKey() const override { return "AKTEMP"; }
    std::optional<std::string> secretKey() const override { return "temporary/secret+key"; }
    std::optional<std::string> sessionKey() const override { return "token/with+signs="; }
};

// Splits a form body into names and values, leaving the values percent-encoded as they were sent.
// The last piece has no "&" after it, so its end is clamped to the body's size and the next start
// passes it, which ends the loop. A repeated name keeps its last value.
std::map<std::string, std::string> pairsOf(const std::string& body) {
    std::map<std::string, std::string> pairs;
    size_t start = 0;
    while (start < body.size()) {
        const size_t end = std::min(body.find('&', start), body.size());
        const std::string piece = body.substr(start, end - start);
        pairs[piece.substr(0, piece.find('='))] = piece.substr(piece.find('=') + 1);
        start = end + 1;
    }
    return pairs;
}

// Computes the expected signature outside the client: the raw HMAC-SHA256 digest, 32 bytes,
// becomes 44 base64 characters. If the tool fails, the EXPECT reports it and the result is empty.
std::string opensslSignature(const std::string& key, const std::string& stringToSign) {
    const auto out = runExternalTool("openssl dgst -sha256 -hmac " + pythonQuoted(key) + " -binary | base64", stringToSign);
    EXPECT_TRUE(out);
    // base64 ends its output with a newline, which must go or it would count as part of the
    // signature.
    std::string text = out.value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Stops the clock at 2015-01-01T00:00:00Z, the instant expected in Timestamp. The destructor
// brings the real clock back even when an ASSERT leaves the test early.
struct VirtualClock {
    VirtualClock() { platform::Clock::useVirtual(1420070400); }
    ~VirtualClock() { platform::Clock::useReal(); }
};

} // namespace

TEST(SignatureV2, KnownAnswersFromOpenssl) {
    VirtualClock clock;
    struct Case {
        const char* name;
        std::shared_ptr<CLDCredentialsProvider> provider;
        const char* body;
        const char* url;
        const char* secret;
    };
    const Case cases[] = {
        {"static keys", CLDStaticCredentialsProvider::credentialsWithAccessKey("WTKEYID0000000000000", "EXAMPLEKEYexampleSecretKey/0000000000000"),
         "Action=DescribeThings&Version=2016-11-15&Filter.1.Name=a%2Fb%2Bc", "https://compute.us-east-1.cloud.test/", "EXAMPLEKEYexampleSecretKey/0000000000000"},
        {"session token and a path", std::make_shared<TemporaryProvider>(), "Action=GetThing&Version=1&lower=x&Upper=y",
         "https://svc.cloud.test/a%20path/", "temporary/secret+key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = std::make_shared<platform::URLRequest>();
        request->setURL(c.url);
        request->setHTTPMethod("POST");
        request->setHTTPBody(platform::dataFromString(c.body));
        request->setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
        CLDSignatureV2Signer signer(c.provider, nullptr);
        ASSERT_FALSE(signer.interceptRequest(request)->error());

        // The signer has rewritten the request's body in place, so all checks below read it from
        // there.
        const std::string body = platform::stringFromData(*request->httpBody());
        auto pairs = pairsOf(body);
        EXPECT_EQ(pairs["SignatureMethod"], "HmacSHA256");
        EXPECT_EQ(pairs["SignatureVersion"], "2");
        EXPECT_EQ(pairs["CLDAccessKeyId"], *c.provider->accessKey());
        // The colons of the time are escaped, as values are compared in the form they are sent.
        EXPECT_EQ(pairs["Timestamp"], "2015-01-01T00%3A00%3A00.000Z");
        EXPECT_EQ(pairs.count("SecurityToken"), c.provider->sessionKey() ? 1u : 0u);
        if (c.provider->sessionKey()) {
            EXPECT_EQ(pairs["SecurityToken"], "token%2Fwith%2Bsigns%3D");
        }
        // Names in byte order (upper case before lower case), the signature last.
        std::vector<std::string> names;
        // The names are read from the body again because the map in `pairs` sorts by itself and
        // would hide a wrong order.
        for (size_t start = 0; start < body.size();) {
            const size_t end = std::min(body.find('&', start), body.size());
            names.push_back(body.substr(start, body.find('=', start) - start));
            start = end + 1;
        }
        EXPECT_EQ(names.back(), "Signature");
        // Signature is added after sorting and stands outside the order: by bytes it would come
        // before SignatureMethod.
        names.pop_back();
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << body;
        EXPECT_EQ(request->valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");

        // What was signed is everything before the signature. The "=" in the search text keeps it
        // from matching SignatureMethod or SignatureVersion.
        const std::string canonical = body.substr(0, body.rfind("&Signature="));
        // The decoded path, as the platform's URL gives it (no trailing slash).
        const std::string path = std::string(c.url).find("a%20path") != std::string::npos ? "/a path" : "/";
        const std::string host = std::string(c.url).substr(8, std::string(c.url).find('/', 8) - 8);
        // The string to sign has four lines: method, host, decoded path and the sorted parameters
        // exactly as they stand in the body.
        const std::string expected = opensslSignature(c.secret, "POST\n" + host + "\n" + path + "\n" + canonical);
        // Base64 can contain "+", "/" and "=", which have a meaning of their own in a form body,
        // so the signature is escaped there and must decode to the original.
        EXPECT_EQ(pairs["Signature"], cld_stringWithURLEncoding(expected));
        EXPECT_EQ(cld_decodeURLEncoding(pairs["Signature"]), expected);
    }
}

// Version 2 treats anonymous credentials as an error, while the Version 4 signer lets such a
// request through unsigned. The body must come back untouched, with none of the signing parameters
// added.
TEST(SignatureV2, AProviderWithoutKeysIsRefusedRatherThanHalfSigned) {
    auto request = std::make_shared<platform::URLRequest>();
    request->setURL("https://svc.cloud.test/");
    request->setHTTPMethod("POST");
    request->setHTTPBody(platform::dataFromString("Action=Do"));
    CLDSignatureV2Signer signer(std::make_shared<CLDAnonymousCredentialsProvider>(), nullptr);
    const auto task = signer.interceptRequest(request);
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->code(), CLDSignatureErrorMissingCredentials);
    EXPECT_EQ(platform::stringFromData(*request->httpBody()), "Action=Do");
}
