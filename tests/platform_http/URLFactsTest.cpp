// What loading reads of a URL, asked for in any order: a URL examined again
// right after itself shares its parse, and never are another URL's facts
// or parse given for it.

#include "platform/http/URLFacts.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace platform::http_detail;

namespace {

// The URL a parse stands for, as libcurl writes it back from it now.
std::string textOf(CURLU* parsed) {
    char* text = nullptr;
    if (!parsed || curl_url_get(parsed, CURLUPART_URL, &text, 0) != CURLUE_OK) return {};
    std::string url(text);
    curl_free(text);
    return url;
}

// The same for a kept parse; the text kept with it must be that text.
std::string textOf(const ParsedURL& parsed) {
    if (!parsed) return {};
    const std::string written = textOf(parsed->handle());
    EXPECT_EQ(parsed->text(), written);
    return written;
}

// The same for a parse of the URL made here and now.
std::string freshText(const std::string& url) {
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return {};
    return textOf(parsed.get());
}

struct Row {
    std::string url;
    URLCheck check;
    std::string host;
    std::string origin;
};

const Row kRows[] = {
    {"http://127.0.0.1:8080/hello", URLCheck::Valid, "127.0.0.1", "http://127.0.0.1:8080"},
    {"http://127.0.0.1:8080/json", URLCheck::Valid, "127.0.0.1", "http://127.0.0.1:8080"},
    {"HTTPS://Example.test/a?b=c", URLCheck::Valid, "Example.test", "https://example.test:443"},
    {"http://[::1]:9/x", URLCheck::Valid, "::1", "http://[::1]:9"},
    {"ftp://127.0.0.1/file", URLCheck::Unsupported, "127.0.0.1", "ftp://127.0.0.1:21"},
    {"http://[::1/", URLCheck::Malformed, "", ""},
    {"", URLCheck::Malformed, "", ""},
};

void expectFacts(const Row& row) {
    SCOPED_TRACE(row.url);
    const URLFacts facts = examineURL(row.url);
    EXPECT_EQ(facts.check, row.check);
    EXPECT_EQ(facts.host, row.host);
    EXPECT_EQ(facts.origin, row.origin);
    if (row.check == URLCheck::Valid) {
        EXPECT_EQ(textOf(facts.parsed), freshText(row.url));
    } else {
        EXPECT_FALSE(facts.parsed);
    }
}

} // namespace

// Every URL after every other (itself included), so that each is asked for
// right after a valid one, an unsupported one, a malformed one and itself.
TEST(URLFacts, EachURLGetsItsOwnFactsWhateverCameBefore) {
    for (const Row& before : kRows) {
        for (const Row& row : kRows) {
            SCOPED_TRACE("after " + before.url);
            expectFacts(before);
            expectFacts(row);
        }
    }
}

// The same text twice in a row is parsed once; another text in between
// makes a parse of its own.
TEST(URLFacts, TheSameURLAgainSharesItsParse) {
    const std::string a = "http://127.0.0.1:8080/hello", b = "http://127.0.0.1:8080/json";
    const URLFacts first = examineURL(a);
    const URLFacts again = examineURL(a);
    EXPECT_EQ(first.parsed.get(), again.parsed.get());
    const URLFacts other = examineURL(b);
    EXPECT_NE(other.parsed.get(), first.parsed.get());
    EXPECT_EQ(textOf(other.parsed), freshText(b));
    EXPECT_EQ(textOf(examineURL(a).parsed), freshText(a));
}
