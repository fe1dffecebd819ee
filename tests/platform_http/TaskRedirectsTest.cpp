// The request a redirect answer leads to, and what a delegate's answer to a
// server-trust challenge comes to: both decided apart from any exchange,
// row by row.

#include "platform/http/TaskRedirects.h"
#include "platform/http/TaskTrust.h"
#include "platform/http/URLError.h"
#include "platform/security/Trust.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;
using namespace platform::http_detail;

namespace {

HTTPURLResponse redirectAnswer(const std::string& from, int status, const std::string& location) {
    return HTTPURLResponse(from, status, HTTPHeaders{{"Location", location}});
}

} // namespace

// 301 and 302 turn only a POST into a GET, 303 anything but GET and HEAD;
// 307 and 308 keep the method and its body.
TEST(RedirectedRequest, TheStatusDecidesTheMethodAndTheBody) {
    struct Case {
        int status;
        const char* method;
        const char* nextMethod;
        bool keepsBody;
    };
    const Case cases[] = {
        {301, "POST", "GET", false}, {301, "PUT", "PUT", true},   {302, "POST", "GET", false},
        {302, "GET", "GET", true},   {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", true},
        {307, "POST", "POST", true}, {308, "POST", "POST", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
        URLRequest request("http://127.0.0.1:1/form");
        request.setHTTPMethod(c.method);
        request.setHTTPBody(Bytes{'x'});
        request.setValue("text/plain", "Content-Type");
        request.setValue("100-continue", "Expect");
        const auto next = redirectedRequest(request, redirectAnswer(request.url(), c.status, "/done"));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->url(), "http://127.0.0.1:1/done");
        EXPECT_EQ(next->httpMethod(), c.nextMethod);
        EXPECT_EQ(next->httpBody().has_value(), c.keepsBody);
        EXPECT_EQ(next->valueForHTTPHeaderField("Content-Type").has_value(), c.keepsBody);
        EXPECT_EQ(next->valueForHTTPHeaderField("Expect").has_value(), c.keepsBody);
    }
}

// Only a 417 to a request that asked to continue is sent again, and then
// without the expectation (so that a second 417 is final); anything else
// it carries goes again as it was.
TEST(RequestWithoutExpectation, OnlyARefusedExpectationIsDropped) {
    const struct {
        int status;
        const char* expectation; // null: none set
        bool retried;
    } rows[] = {
        {417, "100-continue", true}, {417, " 100-Continue ", true}, {417, nullptr, false},
        {417, "something-else", false}, {416, "100-continue", false}, {200, "100-continue", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " " + (row.expectation ? row.expectation : "(none)"));
        URLRequest request("http://127.0.0.1:1/form");
        request.setHTTPMethod("POST");
        request.setHTTPBody(Bytes{'x'});
        request.setValue("kept", "X-Other");
        if (row.expectation) request.setValue(row.expectation, "Expect");
        const auto next = requestWithoutExpectation(request, HTTPURLResponse(request.url(), row.status, HTTPHeaders{}));
        ASSERT_EQ(next.has_value(), row.retried);
        if (!next) continue;
        EXPECT_FALSE(next->valueForHTTPHeaderField("Expect"));
        EXPECT_EQ(next->valueForHTTPHeaderField("X-Other"), "kept");
        EXPECT_EQ(next->httpMethod(), "POST");
        EXPECT_TRUE(next->httpBody().has_value());
        EXPECT_FALSE(requestWithoutExpectation(*next, HTTPURLResponse(request.url(), row.status, HTTPHeaders{})));
    }
}

// Credentials (the usual fields and those the caller marked) and a Host the
// caller set go to the origin they were given for only: another port,
// another host, or https down to http is another origin.
TEST(RedirectedRequest, CredentialsStayWithTheirOrigin) {
    struct Case {
        const char* location;
        bool sameOrigin;
    };
    const Case cases[] = {
        {"/elsewhere", true},
        {"https://127.0.0.1:8443/elsewhere", true},
        {"https://127.0.0.1:8444/elsewhere", false},
        {"https://localhost:8443/elsewhere", false},
        {"http://127.0.0.1:8443/elsewhere", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        URLRequest request("https://127.0.0.1:8443/start");
        for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie", "Host", "X-Signature", "Accept"}) {
            request.setValue("value", field);
        }
        request.markHTTPHeaderFieldAsCredential("X-Signature");
        const auto next = redirectedRequest(request, redirectAnswer(request.url(), 302, c.location));
        ASSERT_TRUE(next);
        for (const char* field : {"Authorization", "Proxy-Authorization", "Cookie", "Host", "X-Signature"}) {
            EXPECT_EQ(next->valueForHTTPHeaderField(field).has_value(), c.sameOrigin) << field;
        }
        EXPECT_TRUE(next->valueForHTTPHeaderField("Accept"));
    }
}

// A Location that cannot be loaded is no way on: the answer is the task's response.
TEST(RedirectedRequest, ALocationThatCannotBeLoadedLeadsNowhere) {
    const URLRequest request("http://127.0.0.1:1/start");
    for (const char* location : {"ftp://127.0.0.1/file", "http://", "http://[::1/"}) {
        SCOPED_TRACE(location);
        EXPECT_FALSE(redirectedRequest(request, redirectAnswer(request.url(), 302, location)));
    }
}

// A redirect body is kept up to its bound; one byte more marks it cut.
TEST(RedirectAnswer, ItsBodyIsKeptUpToTheBound) {
    const auto response = std::make_shared<const HTTPURLResponse>(redirectAnswer("http://127.0.0.1:1/", 302, "/next"));
    for (const size_t length : {RedirectAnswer::kMaxBody - 1, RedirectAnswer::kMaxBody, RedirectAnswer::kMaxBody + 1}) {
        SCOPED_TRACE(length);
        const auto answer = RedirectAnswer::of(response, [] { return URLRequest("http://127.0.0.1:1/"); });
        ASSERT_TRUE(answer);
        const Data half(length / 2, 'a'), rest(length - length / 2, 'b');
        answer->bodyArrived(half.data(), half.size());
        answer->bodyArrived(rest.data(), rest.size());
        EXPECT_EQ(answer->body().size(), std::min(length, RedirectAnswer::kMaxBody));
        EXPECT_EQ(answer->truncated(), length > RedirectAnswer::kMaxBody);
    }
}

// Which answers are held until the exchange ends to lead to another
// request: a redirect with somewhere to go, and a 417 to a request that
// asked to continue (read only then).
TEST(RedirectAnswer, OnlyAnswersThatLeadOnAreHeld) {
    URLRequest asking("http://127.0.0.1:1/");
    asking.setValue("100-continue", "Expect");
    const URLRequest plain("http://127.0.0.1:1/");
    const struct {
        const char* name;
        HTTPURLResponse response;
        const URLRequest* request;
        bool held;
        bool requestRead;
    } rows[] = {
        {"302 with a Location", redirectAnswer("http://127.0.0.1:1/", 302, "/next"), &plain, true, false},
        {"302 without one", HTTPURLResponse("http://127.0.0.1:1/", 302, HTTPHeaders{}), &plain, false, false},
        {"304", redirectAnswer("http://127.0.0.1:1/", 304, "/next"), &plain, false, false},
        {"417 to a request that asked", HTTPURLResponse("http://127.0.0.1:1/", 417, HTTPHeaders{}), &asking, true, true},
        {"417 to one that did not", HTTPURLResponse("http://127.0.0.1:1/", 417, HTTPHeaders{}), &plain, false, true},
        {"200", HTTPURLResponse("http://127.0.0.1:1/", 200, HTTPHeaders{}), &asking, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        bool read = false;
        const auto answer = RedirectAnswer::of(std::make_shared<const HTTPURLResponse>(row.response), [&] {
            read = true;
            return *row.request;
        });
        EXPECT_EQ(answer != nullptr, row.held);
        EXPECT_EQ(read, row.requestRead);
        // A 417 held carries the request to send again, without its expectation.
        const bool sendsAgain = row.held && row.response.statusCode() == 417;
        EXPECT_EQ(answer && answer->withoutExpectation().has_value(), sendsAgain);
        if (sendsAgain) {
            EXPECT_FALSE(answer->withoutExpectation()->valueForHTTPHeaderField("Expect").has_value());
        }
    }
}

// The delegate's answer to a server-trust challenge, for a chain the
// default evaluation refuses (none at all): only a credential accepts it.
TEST(TrustRefusal, OnlyACredentialAcceptsAChainTheDefaultRefuses) {
    const auto credential = URLCredential::forTrust(std::make_shared<Trust>(std::vector<Certificate>{}, TrustPolicy::sslServer("127.0.0.1")));
    ASSERT_TRUE(credential);
    struct Case {
        const char* name;
        AuthChallengeDisposition disposition;
        std::shared_ptr<URLCredential> credential;
        std::optional<int64_t> refusal;
    };
    const Case cases[] = {
        {"a credential", AuthChallengeDisposition::UseCredential, credential, std::nullopt},
        {"use a credential, none given", AuthChallengeDisposition::UseCredential, nullptr, kURLErrorServerCertificateUntrusted},
        {"the default evaluation", AuthChallengeDisposition::PerformDefaultHandling, nullptr, kURLErrorServerCertificateUntrusted},
        {"cancelled", AuthChallengeDisposition::CancelAuthenticationChallenge, nullptr, kURLErrorCancelled},
        {"rejected", AuthChallengeDisposition::RejectProtectionSpace, credential, kURLErrorServerCertificateUntrusted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(trustRefusal(c.disposition, c.credential, {}, "127.0.0.1", ""), c.refusal);
    }
}
