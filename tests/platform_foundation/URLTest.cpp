#include "platform/foundation/URL.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Value.h"

#include "Shell.h"

#include <gtest/gtest.h>

#include <sstream>

#include <unistd.h>

using namespace platform;

TEST(URL, ResolvesTheReferenceExamplesOfRFC3986) {
    const auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        // Normal examples (section 5.4.1).
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples (section 5.4.2).
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : cases) {
        auto url = URL::parse(reference, *base);
        ASSERT_TRUE(url) << reference;
        EXPECT_EQ(url->absoluteString(), expected) << reference;
        EXPECT_EQ(url->relativeString(), reference);
    }
}

TEST(URL, ResolvedTextsReadBackAsTheSameParts) {
    // Without an authority, a path that starts with "//" must not become one.
    auto resolved = URL::parse("..//host/x", *URL::parse("z:/a/b"));
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->absoluteString(), "z:/.//host/x");
    auto again = URL::parse(resolved->absoluteString());
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->host());
    EXPECT_EQ(again->absoluteString(), resolved->absoluteString());
    // Without a scheme, a first segment with ":" must not become one.
    EXPECT_EQ(URL::parse("dir")->deletingLastPathComponent().appendingPathComponent("a:b").absoluteString(),
              "./a:b");
}

TEST(URL, SplitsIntoParts) {
    auto url = URL::parse("HTTPS://us%40er:p%3Aw@Example.com:8443/a%20b/c.tar.gz/?x=1&y=%2F#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "HTTPS");
    EXPECT_EQ(url->user(), "us@er");
    EXPECT_EQ(url->password(), "p:w");
    EXPECT_EQ(url->host(), "Example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->percentEncodedPath(), "/a%20b/c.tar.gz/");
    EXPECT_EQ(url->path(), "/a b/c.tar.gz");
    EXPECT_EQ(url->query(), "x=1&y=%2F");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->pathComponents(), (std::vector<std::string>{"/", "a b", "c.tar.gz"}));
    EXPECT_EQ(url->lastPathComponent(), "c.tar.gz");
    EXPECT_EQ(url->pathExtension(), "gz");
    EXPECT_TRUE(url->hasDirectoryPath());

    auto ipv6 = URL::parse("http://[::1]:80");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->host(), "::1");
    EXPECT_EQ(ipv6->port(), 80);
    EXPECT_EQ(ipv6->path(), "");
    EXPECT_EQ(URL::parse("http://h:65535/")->port(), 65535) << "the largest port";

    auto bare = URL::parse("mailto:someone@example.com");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->host());
    EXPECT_FALSE(bare->query());
    EXPECT_EQ(bare->path(), "someone@example.com");
    EXPECT_EQ(URL::parse("http://h/?")->query(), "");
}

TEST(URL, RejectsTextsThatAreNotURLs) {
    const char* cases[] = {"",
                           "http://exa mple.com/",
                           "http://h/a b",
                           "http://h/%zz",
                           "http://h/%4",
                           "http://h:99999/",
                           "http://h:65536/", // one past the largest port
                           "http://h:8x/",
                           "http://[::1/",
                           "http://h/[x]",
                           "http://h/\xC3\xA9",
                           "http://h/<>",
                           "http://h/\"q\"",
                           "a\nb"};
    for (const char* text : cases)
        EXPECT_FALSE(URL::parse(text)) << text;
}

TEST(URL, FileURLsEncodeTheirPaths) {
    const URL file = URL::fileURL("/tmp/voice messages/recording #1.wav");
    EXPECT_EQ(file.absoluteString(), "file:///tmp/voice%20messages/recording%20%231.wav");
    EXPECT_TRUE(file.isFileURL());
    EXPECT_EQ(file.path(), "/tmp/voice messages/recording #1.wav");
    EXPECT_EQ(file.pathExtension(), "wav");
    EXPECT_EQ(URL::parse(file.absoluteString())->path(), file.path());

    const URL directory = URL::fileURL("/tmp/cache", true);
    EXPECT_EQ(directory.absoluteString(), "file:///tmp/cache/");
    EXPECT_EQ(directory.path(), "/tmp/cache");

    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    EXPECT_EQ(URL::fileURL("relative.txt").path(), std::string(cwd) + "/relative.txt");
}

TEST(URL, PathEditing) {
    const URL base = *URL::parse("http://h/a/b.wav?q#f");
    const std::pair<URL, const char*> cases[] = {
        {base.appendingPathComponent("c d"), "http://h/a/b.wav/c%20d"},
        {base.appendingPathComponent("dir", true), "http://h/a/b.wav/dir/"},
        {base.deletingLastPathComponent(), "http://h/a/"},
        {base.deletingLastPathComponent().deletingLastPathComponent(), "http://h/"},
        {URL::parse("http://h/")->deletingLastPathComponent(), "http://h/"},
        {base.deletingPathExtension(), "http://h/a/b"},
        {base.deletingPathExtension().appendingPathExtension("mp3"), "http://h/a/b.mp3"},
        {URL::parse("http://h/.hidden")->deletingPathExtension(), "http://h/.hidden"},
        {URL::parse("http://h")->appendingPathComponent("x"), "http://h/x"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(url.absoluteString(), expected);
}

TEST(URL, TravelsInsideValues) {
    auto url = std::make_shared<URL>(*URL::parse("http://h/x"));
    Value value(url);
    EXPECT_EQ(value.as<URL>()->host(), "h");
    EXPECT_EQ(value.description(), "http://h/x");
    EXPECT_EQ(value, Value(std::make_shared<URL>(*URL::parse("http://h/x"))));
    EXPECT_NE(value, Value(std::make_shared<URL>(*URL::parse("x", *URL::parse("http://h/")))));
}

namespace {

const char* kEncodingSamples[] = {
    "plain",
    "a b+c",
    "100%",
    "%20",
    "/path/to/file.wav",
    "k=v&k2=v2",
    "~user_name-1.0",
    "h\xC3\xA9llo",
    "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xF0\x9F\x98\x80",
    "!*'();:@&=+$,/?#[]",
    "tab\there",
    "\"<>\\^`{|}",
    "",
};

// The same results Python's urllib.parse.quote gives (safe='' and safe='/').
const std::pair<const char*, const char*> kQuoted[] = {
    {"plain", "plain"},
    {"a b+c", "a%20b%2Bc"},
    {"100%", "100%25"},
    {"%20", "%2520"},
    {"/path/to/file.wav", "%2Fpath%2Fto%2Ffile.wav"},
    {"~user_name-1.0", "~user_name-1.0"},
    {"h\xC3\xA9llo", "h%C3%A9llo"},
    {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
    {"!*'();:@&=+$,/?#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D"},
};

std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

TEST(PercentEncoding, MatchesTheReferenceTable) {
    for (const auto& [text, expected] : kQuoted) {
        EXPECT_EQ(percentEncode(text, CharacterSet::unreserved()), expected) << text;
        EXPECT_EQ(percentDecode(expected), text);
    }
}

TEST(PercentEncoding, MatchesPythonQuote) {
    if (!testsupport::haveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // One interpreter for every sample: each line of input is a sample in
    // hexadecimal, each line of output its quoted forms with safe='' and safe='/'.
    std::string input;
    for (const char* sample : kEncodingSamples)
        input += hexString(dataFromString(sample)) + "\n";
    const char* script = "import sys, urllib.parse as p\n"
                         "for line in sys.stdin.read().split():\n"
                         "    b = bytes.fromhex(line)\n"
                         "    print(p.quote(b, safe=''), p.quote(b, safe='/'))\n";
    auto output =
        testsupport::runCommand("printf '%s' " + shellQuote(input) + " | python3 -c " + shellQuote(script));
    ASSERT_TRUE(output);
    std::istringstream lines(*output);
    for (const char* sample : kEncodingSamples) {
        if (!*sample)
            continue; // split() drops the empty sample
        std::string quotedNoSafe, quotedSlashSafe;
        ASSERT_TRUE(lines >> quotedNoSafe >> quotedSlashSafe) << sample;
        EXPECT_EQ(percentEncode(sample, CharacterSet::unreserved()), quotedNoSafe) << sample;
        EXPECT_EQ(percentEncode(sample, CharacterSet::unreserved().add("/")), quotedSlashSafe) << sample;
    }
}

TEST(PercentEncoding, DecodingRejectsBrokenEscapes) {
    for (const char* bad : {"%", "%2", "%zz", "a%2x", "%C3", "%FF%FE"})
        EXPECT_FALSE(percentDecode(bad)) << bad;
    EXPECT_EQ(percentDecode("a%2Fb%2fc+d"), "a/b/c+d");
    EXPECT_EQ(percentDecode(""), "");
}

TEST(PercentEncoding, ByteDecodingKeepsAnyBytesAndTakesBrokenEscapesAsAsked) {
    struct Case {
        const char* text;
        std::optional<std::string> rejecting, keeping;
    };
    const Case cases[] = {
        {"%FF%FE%00x", std::string("\xFF\xFE\0x", 4), std::string("\xFF\xFE\0x", 4)}, // not UTF-8, still bytes
        {"a%2fb%2F", "a/b/", "a/b/"},
        {"%", std::nullopt, "%"},
        {"a%2", std::nullopt, "a%2"},
        {"%zz%41", std::nullopt, "%zzA"},
        {"%%41", std::nullopt, "%A"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(percentDecodeBytes(c.text, MalformedEscape::Reject), c.rejecting) << c.text;
        EXPECT_EQ(percentDecodeBytes(c.text, MalformedEscape::KeepAsIs), c.keeping) << c.text;
    }
}

TEST(PercentEncoding, UrlPartSets) {
    const std::string all = "!$&'()*+,;=:@/?#[]% ";
    EXPECT_EQ(percentEncode(all, CharacterSet::urlQueryAllowed()), "!$&'()*+,;=:@/?%23%5B%5D%25%20");
    EXPECT_EQ(percentEncode(all, CharacterSet::urlPathAllowed()), "!$&'()*+,%3B=:@/%3F%23%5B%5D%25%20");
    EXPECT_EQ(percentEncode(all, CharacterSet::urlHostAllowed()), "!$&'()*+,;=:%40%2F%3F%23[]%25%20");
    EXPECT_EQ(percentEncode(all, CharacterSet::urlUserAllowed()), "!$&'()*+,;=%3A%40%2F%3F%23%5B%5D%25%20");
    EXPECT_EQ(percentEncode("a:b", CharacterSet::urlQueryAllowed().removing(":#[]@!$&'()*+,;=")), "a%3Ab");
}
