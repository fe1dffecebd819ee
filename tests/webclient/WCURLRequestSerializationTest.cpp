#include "platform/foundation/JSON.h"
#include "platform/foundation/KeyedCoder.h"
#include "platform/foundation/PropertyList.h"
#include "platform/http/URLError.h"
#include "webclient/WCQueryStringPair.h"
#include "webclient/WCURLRequestSerialization.h"

#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using platform::URLRequest;
using platform::Value;
using testsupport::ScopedEnvironment;

namespace {

Value dict(std::initializer_list<std::pair<const Value, Value>> entries) { return Value::makeDictionary(entries); }

URLRequest make(const WCHTTPRequestSerializer& serializer, const std::string& method, const std::string& url, const Value& parameters) {
    platform::ErrorPtr error;
    auto request = serializer.requestWithMethod(method, url, parameters, &error);
    EXPECT_TRUE(request) << (error ? error->description() : "no error");
    EXPECT_FALSE(error);
    return request.value_or(URLRequest());
}

std::string body(const URLRequest& request) {
    return request.httpBody() ? std::string(request.httpBody()->begin(), request.httpBody()->end()) : "<no body>";
}

} // namespace

TEST(WCQueryStringTest, ParametersFlattenAndEscapeAsTheQueryEncodingSays) {
    struct Case {
        const char* what;
        Value parameters;
        const char* query;
    };
    const Case cases[] = {
        {"sorted keys, arrays with escaped brackets", dict({{"b", 1}, {"a", Value::makeArray({"x", "y"})}}), "a%5B%5D=x&a%5B%5D=y&b=1"},
        {"nested dictionary", dict({{"u", dict({{"n", "A B"}})}}), "u%5Bn%5D=A%20B"},
        {"null value writes the field alone", dict({{"gone", Value::null()}, {"k", "v"}}), "gone&k=v"},
        {"booleans and reals in their text form", dict({{"t", true}, {"r", 0.5}}), "r=0.5&t=1"},
        {"reserved characters escaped, -._~/? kept", dict({{"q", ":#[]@!$&'()*+,;=-._~/?"}}),
         "q=%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D-._~/?"},
        {"UTF-8 escaped per byte, surrogate pairs whole", dict({{"é", "😀"}}), "%C3%A9=%F0%9F%98%80"},
        {"arrays of dictionaries", dict({{"l", Value::makeArray({dict({{"a", 1}}), dict({{"a", 2}})})}}), "l%5B%5D%5Ba%5D=1&l%5B%5D%5Ba%5D=2"},
        {"empty dictionary", dict({}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(queryStringFromParameters(c.parameters), c.query) << c.what;
}

TEST(WCQueryStringTest, LongTextsEscapeAsAWhole) {
    // Long texts with combining marks and astral characters straddling any piece boundary.
    std::string text;
    for (int i = 0; i < 40; ++i) text += "ab\xCC\x81😀-";
    const std::string escaped = percentEscapeQueryComponent(text);
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += "ab%CC%81%F0%9F%98%80-";
    EXPECT_EQ(escaped, expected);
}

TEST(WCHTTPRequestSerializerTest, QueryGoesIntoTheURLForURIMethods) {
    const auto serializer = WCHTTPRequestSerializer::serializer();
    const Value parameters = dict({{"b", 1}, {"a", Value::makeArray({"x", "y"})}});
    EXPECT_EQ(make(*serializer, "GET", "http://h/p", parameters).url(), "http://h/p?a%5B%5D=x&a%5B%5D=y&b=1");
    EXPECT_EQ(make(*serializer, "get", "http://h/p?z=1", parameters).url(), "http://h/p?z=1&a%5B%5D=x&a%5B%5D=y&b=1");
    EXPECT_EQ(make(*serializer, "DELETE", "http://h/p", dict({})).url(), "http://h/p?");
    const auto unchanged = make(*serializer, "HEAD", "http://h/p", Value());
    EXPECT_EQ(unchanged.url(), "http://h/p");
    EXPECT_FALSE(unchanged.httpBody());
    EXPECT_FALSE(unchanged.valueForHTTPHeaderField("Content-Type"));
}

TEST(WCHTTPRequestSerializerTest, BodiesByFormat) {
    const Value parameters = dict({{"name", "A B"}, {"n", 2}});
    const auto form = make(*WCHTTPRequestSerializer::serializer(), "POST", "http://h/p", parameters);
    EXPECT_EQ(body(form), "n=2&name=A%20B");
    EXPECT_EQ(form.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");
    // Null parameters still give the form an (empty) body and type.
    const auto emptyForm = make(*WCHTTPRequestSerializer::serializer(), "PUT", "http://h/p", Value());
    EXPECT_EQ(body(emptyForm), "");
    EXPECT_EQ(emptyForm.valueForHTTPHeaderField("Content-Type"), "application/x-www-form-urlencoded");

    const auto json = make(*WCJSONRequestSerializer::serializer(), "POST", "http://h/p", parameters);
    EXPECT_EQ(json.valueForHTTPHeaderField("Content-Type"), "application/json");
    EXPECT_EQ(platform::JSON::read(*json.httpBody()), parameters);
    const auto bareJSON = make(*WCJSONRequestSerializer::serializer(), "POST", "http://h/p", Value());
    EXPECT_FALSE(bareJSON.httpBody());
    EXPECT_FALSE(bareJSON.valueForHTTPHeaderField("Content-Type"));
    // GET with the JSON serializer uses the query string.
    EXPECT_EQ(make(*WCJSONRequestSerializer::serializer(), "GET", "http://h/p", parameters).url(), "http://h/p?n=2&name=A%20B");

    for (uint32_t format : {WCPropertyListRequestSerializer::kXMLFormat, WCPropertyListRequestSerializer::kBinaryFormat}) {
        const auto plist = make(*WCPropertyListRequestSerializer::serializerWithFormat(format, 0), "POST", "http://h/p", parameters);
        EXPECT_EQ(plist.valueForHTTPHeaderField("Content-Type"), "application/x-plist");
        platform::PropertyList::Format read;
        EXPECT_EQ(platform::PropertyList::read(*plist.httpBody(), &read), parameters);
        EXPECT_EQ(read, format == WCPropertyListRequestSerializer::kXMLFormat ? platform::PropertyList::Format::XML
                                                                             : platform::PropertyList::Format::Binary);
    }
}

TEST(WCHTTPRequestSerializerTest, HeadersOnTheRequestWin) {
    const auto serializer = WCJSONRequestSerializer::serializer();
    serializer->setValue("from-serializer", "X-Thing");
    serializer->setValue("text/plain", "Content-Type");
    URLRequest request("http://h/p");
    request.setHTTPMethod("POST");
    request.setValue("from-request", "x-thing");
    request.setValue("application/vnd.walkie+json", "content-type");
    const auto serialized = serializer->requestBySerializingRequest(request, dict({{"a", 1}}), nullptr);
    ASSERT_TRUE(serialized);
    EXPECT_EQ(serialized->valueForHTTPHeaderField("X-Thing"), "from-request");
    EXPECT_EQ(serialized->valueForHTTPHeaderField("Content-Type"), "application/vnd.walkie+json");
    serializer->setValue(std::nullopt, "X-Thing");
    EXPECT_FALSE(serializer->valueForHTTPHeaderField("X-Thing"));
}

TEST(WCHTTPRequestSerializerTest, AuthorizationIsBasicBase64) {
    const auto serializer = WCHTTPRequestSerializer::serializer();
    serializer->setAuthorizationHeaderFieldWithUsername("Aladdin", "open sesame");
    EXPECT_EQ(serializer->valueForHTTPHeaderField("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    serializer->clearAuthorizationHeader();
    EXPECT_FALSE(serializer->valueForHTTPHeaderField("Authorization"));
}

TEST(WCHTTPRequestSerializerTest, OnlyRequestPropertiesThatWereSetApply) {
    const auto serializer = WCHTTPRequestSerializer::serializer();
    const auto untouched = make(*serializer, "GET", "http://h/p", Value());
    EXPECT_EQ(untouched.timeoutInterval(), URLRequest::kDefaultTimeoutInterval);
    EXPECT_TRUE(untouched.allowsCellularAccess());

    serializer->setTimeoutInterval(0); // the value it had: still counts as set
    serializer->setAllowsCellularAccess(false);
    serializer->setCachePolicy(platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    serializer->setHTTPShouldHandleCookies(false);
    serializer->setHTTPShouldUsePipelining(true);
    serializer->setNetworkServiceType(3);
    const auto changed = make(*serializer, "GET", "http://h/p", Value());
    EXPECT_EQ(changed.timeoutInterval(), 0);
    EXPECT_FALSE(changed.allowsCellularAccess());
    EXPECT_EQ(changed.cachePolicy(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_FALSE(changed.httpShouldHandleCookies());
    EXPECT_FALSE(serializer->HTTPShouldHandleCookies());
    EXPECT_TRUE(changed.httpShouldUsePipelining());
    EXPECT_TRUE(serializer->HTTPShouldUsePipelining());
    EXPECT_EQ(changed.networkServiceType(), 3u);
    EXPECT_EQ(serializer->mutableObservedChangedKeyPaths().size(), 6u);
}

TEST(WCHTTPRequestSerializerTest, AcceptLanguageWeighsAtMostSixLanguages) {
    const struct {
        const char* languages;
        const char* header;
    } cases[] = {
        {"xx", "xx;q=1"},
        {"fr:de", "fr;q=1, de;q=0.9"},
        {"a:b:c:d:e:f:g:h", "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment language("LANGUAGE", c.languages);
        ScopedEnvironment locale("LC_ALL", "en_US.UTF-8"); // LANGUAGE counts only beside a locale other than C
        EXPECT_EQ(WCHTTPRequestSerializer::serializer()->valueForHTTPHeaderField("Accept-Language"), c.header) << c.languages;
    }
}

TEST(WCHTTPRequestSerializerTest, FailuresAreErrorsNotRequests) {
    platform::ErrorPtr error;
    // A URL string that does not parse.
    EXPECT_FALSE(WCHTTPRequestSerializer::serializer()->requestWithMethod("GET", "http://h/a b", Value(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), platform::kURLErrorDomain);
    EXPECT_EQ(error->code(), -1000);

    // Parameters JSON or a property list cannot hold.
    const Value unwritable = dict({{"when", platform::Date()}, {"nan", std::nan("")}});
    for (const std::shared_ptr<WCHTTPRequestSerializer>& serializer :
         {std::shared_ptr<WCHTTPRequestSerializer>(WCJSONRequestSerializer::serializer()),
          std::shared_ptr<WCHTTPRequestSerializer>(WCPropertyListRequestSerializer::serializer())}) {
        error.reset();
        EXPECT_FALSE(serializer->requestWithMethod("POST", "http://h/p", dict({{"null", Value::null()}, {"x", unwritable}}), &error))
            << serializer->codingClassName();
        EXPECT_TRUE(error) << serializer->codingClassName();
    }

    // A query callback that fails.
    const auto serializer = WCHTTPRequestSerializer::serializer();
    serializer->setQueryStringSerializationWithBlock([](const URLRequest&, const Value&, platform::ErrorPtr* out) {
        *out = platform::Error::make("test", 7);
        return std::nullopt;
    });
    error.reset();
    EXPECT_FALSE(serializer->requestWithMethod("GET", "http://h/p", dict({{"a", 1}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 7);
    // One that returns neither text nor an error: the error names that, not the URL.
    serializer->setQueryStringSerializationWithBlock([](const URLRequest&, const Value&, platform::ErrorPtr*) { return std::nullopt; });
    error.reset();
    EXPECT_FALSE(serializer->requestWithMethod("GET", "http://h/p", dict({{"a", 1}}), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), RequestSerializationErrorDomain);
    EXPECT_EQ(error->code(), platform::kURLErrorCannotDecodeRawData);
    EXPECT_NE(error->localizedDescription().find("neither a query string nor an error"), std::string::npos)
        << error->localizedDescription();
    // Choosing a style drops the callback again.
    serializer->setQueryStringSerializationWithStyle(WCHTTPRequestQueryStringSerializationStyle::QueryStringDefaultStyle);
    EXPECT_EQ(serializer->queryStringSerializationStyle(), WCHTTPRequestQueryStringSerializationStyle::QueryStringDefaultStyle);
    EXPECT_EQ(make(*serializer, "GET", "http://h/p", dict({{"a", 1}})).url(), "http://h/p?a=1");
}

TEST(WCHTTPRequestSerializerTest, CopiesAndArchivesKeepTheSettings) {
    const auto original = WCJSONRequestSerializer::serializerWithWritingOptions(platform::JSON::kWritingPrettyPrinted);
    original->setValue("v", "X-Custom");
    original->setStringEncoding("ISO-8859-1");
    original->setHTTPMethodsEncodingParametersInURI({"GET"});
    original->setTimeoutInterval(7);

    const auto copy = std::dynamic_pointer_cast<WCJSONRequestSerializer>(original->copy());
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, original);
    EXPECT_EQ(copy->HTTPRequestHeaders(), original->HTTPRequestHeaders());
    EXPECT_EQ(copy->writingOptions(), original->writingOptions());
    EXPECT_EQ(copy->stringEncoding(), "ISO-8859-1");
    EXPECT_EQ(copy->HTTPMethodsEncodingParametersInURI(), std::set<std::string>{"GET"});
    EXPECT_EQ(make(*copy, "POST", "http://h/p", Value()).timeoutInterval(), 7);

    platform::ErrorPtr error;
    const auto archive = platform::KeyedEncoder::archive(Value(std::static_pointer_cast<platform::Object>(original)), &error, true);
    ASSERT_TRUE(archive) << (error ? error->description() : "");
    const auto restored = platform::KeyedDecoder::unarchive(*archive, {"WCJSONRequestSerializer"}, &error).as<WCJSONRequestSerializer>();
    ASSERT_TRUE(restored) << (error ? error->description() : "");
    EXPECT_EQ(restored->valueForHTTPHeaderField("X-Custom"), "v");
    EXPECT_EQ(restored->writingOptions(), platform::JSON::kWritingPrettyPrinted);
    EXPECT_EQ(restored->stringEncoding(), "UTF-8"); // not archived: a fresh default
}
