/*
 * Compares the string helpers with independent implementations: Python's urllib for URL encoding,
 * and command-line tools for digests and Base64. The URL samples go through Python in one batch,
 * whose flat result list is then matched to samples and forms by index. Fixed tables cover the
 * cases where the exact answer matters, such as malformed escapes and the limits on bucket names.
 * A tool that cannot be run makes its test fail instead of being skipped.
 */
#include "CLDCore/Utility/CLDStringExtensions.h"

#include "ExternalTool.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A sample may not contain a NUL, which separates the items sent to Python, and it has to be valid
// UTF-8 both as it stands and after unquoting, because both decodings are strict.
const std::vector<std::string> kEncodingSamples = {
    "",
    "plain",
    "a b",
    "dir/sub dir/file name.txt",
    "~tilde-dot._under",
    "!*'();:@&=+$,/?%#[] ",
    "a%20b",
    "a%2Fb/c%2fd",
    "100% sure",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x99",
    "line\nbreak\ttab\x7f",
    "quote\"back\\slash<>{}|^`",
};

struct EncodingForm {
    // A Python expression over the variable s, paired with the function that must give the same
    // text.
    const char* python;
    std::string (*ours)(std::string_view);
};

// The first two forms undo existing escapes before quoting, so "a%20b" stays "a%20b"; the last two
// quote the text as it stands and give "a%2520b". Those two share one expression and must
// therefore agree on every sample.
const EncodingForm kEncodingForms[] = {
    {"quote(unquote(s, errors=\"strict\"), safe=\"\")", cld_stringWithURLEncoding},
    {"quote(unquote(s, errors=\"strict\"), safe=\"/\")", cld_stringWithURLEncodingPath},
    {"quote(s, safe=\"/\")", cld_stringWithURLEncodingPathWithoutPriorDecoding},
    {"quote(s, safe=\"/\")", cld_URLEncodedObjectKey},
};

// Python's urllib.parse over every sample and form in one run (its start-up
// is slow), NUL-separated, form by form.
std::vector<std::string> pythonResults() {
    // Each sample is ended by a NUL, not merely separated by one. Splitting in Python thus leaves
    // an empty piece at the end, which [:-1] drops, while the empty first sample survives.
    std::string input;
    for (const auto& s : kEncodingSamples)
        input += s + '\0';
    std::string expressions;
    for (const auto& form : kEncodingForms)
        expressions += std::string(expressions.empty() ? "" : ", ") + form.python;
    // The script sits inside single quotes for the shell, so the expressions may use double quotes
    // only. The inner loop runs over the forms, so the results for one sample lie next to each
    // other.
    auto output = runExternalTool("python3 -c 'import sys; from urllib.parse import quote, unquote\n"
                                  "items = sys.stdin.buffer.read().decode().split(\"\\0\")[:-1]\n"
                                  "sys.stdout.write(\"\\0\".join(r for s in items for r in (" +
                                      expressions + ")))'",
                                  input);
    std::vector<std::string> results;
    // An empty list makes the size check in the caller fail before anything is indexed.
    if (!output)
        return results;
    size_t start = 0;
    for (size_t end; (end = output->find('\0', start)) != std::string::npos; start = end + 1)
        results.push_back(output->substr(start, end - start));
    // Python puts NULs between the results and none after the last, so the tail is one more
    // result, even when it is empty.
    results.push_back(output->substr(start));
    return results;
}

TEST(CLDStringExtensions, URLEncodingsMatchPythonQuote) {
    const auto expected = pythonResults();
    const size_t forms = std::size(kEncodingForms);
    // The loops below index without a bounds check and depend on this count. With 12 samples and 4
    // forms there are 48 results; sample 6, "a%20b", in form 2 is entry 26, "a%2520b".
    ASSERT_EQ(expected.size(), kEncodingSamples.size() * forms);
    for (size_t i = 0; i < kEncodingSamples.size(); ++i)
        for (size_t f = 0; f < forms; ++f)
            EXPECT_EQ(kEncodingForms[f].ours(kEncodingSamples[i]), expected[i * forms + f])
                << kEncodingForms[f].python << " of " << kEncodingSamples[i];
}

TEST(CLDStringExtensions, URLEncodingEdgeCases) {
    EXPECT_EQ(cld_stringWithURLEncoding("a b/c~"), "a%20b%2Fc~");
    EXPECT_EQ(cld_stringWithURLEncodingPath("a b/c~"), "a%20b/c~");
    EXPECT_EQ(cld_stringWithURLEncoding("a%20b"), "a%20b"); // decoded, then encoded again
    EXPECT_EQ(cld_stringWithURLEncodingPathWithoutPriorDecoding("a%20b"), "a%2520b");
}

TEST(CLDStringExtensions, ObjectKeysAreEncodedExactlyOnce) {
    // The rule shared by the request path and the signer's canonical path:
    // the literal key is encoded once, so these keys stay distinct on the wire.
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b", "a%2520b"},
        {"a%2Fb", "a%252Fb"},
        {"a b", "a%20b"},
        {"a/b", "a/b"},
        {"photos/2024/img 1.jpg", "photos/2024/img%201.jpg"},
        {"100%", "100%25"},
    };
    for (const auto& [key, encoded] : cases) {
        EXPECT_EQ(cld_URLEncodedObjectKey(key), encoded) << key;
        // Decoding once must undo encoding once: "a%20b" goes out as "a%2520b" and comes back as
        // "a%20b", not as "a b".
        EXPECT_EQ(cld_decodeURLEncoding(cld_URLEncodedObjectKey(key)), key) << key;
    }
}

TEST(CLDStringExtensions, DecodingLeavesMalformedTextUnchanged) {
    // Decoding is all or nothing. In "%zz ok%20" the last escape is well formed, yet the whole
    // text comes back as it was. The same holds when the decoded bytes would not be valid UTF-8.
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b", "a b"},
        {"%E6%97%A5", "\xe6\x97\xa5"},
        {"%e6%97%a5", "\xe6\x97\xa5"},
        {"100%", "100%"}, // escape cut short
        {"%2", "%2"},
        {"%zz ok%20", "%zz ok%20"}, // not hexadecimal
        {"%FF", "%FF"},             // not UTF-8
        {"%C0%AF", "%C0%AF"},       // overlong "/"
        {"%ED%A0%80", "%ED%A0%80"}, // a surrogate half
        {"no escapes", "no escapes"},
    };
    for (const auto& [text, decoded] : cases)
        EXPECT_EQ(cld_decodeURLEncoding(text), decoded) << text;
}

TEST(CLDStringExtensions, MD5MatchesRfc1321AndMd5sum) {
    const std::pair<const char*, const char*> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite) {
        EXPECT_EQ(cld_md5String(text), digest) << text;
        auto tool = runExternalTool("md5sum", text);
        ASSERT_TRUE(tool);
        // md5sum prints the file name after the digest, so only the 32 hexadecimal digits are
        // compared.
        EXPECT_EQ(tool->substr(0, 32), digest);
    }
    // This variant hashes the UTF-16 little-endian form of the text, without a byte order mark:
    // "abc" is digested as the six bytes 61 00 62 00 63 00.
    for (const std::string text : {"", "abc", "caf\xc3\xa9 \xf0\x9f\x8e\x99"}) {
        auto tool = runExternalTool("iconv -f UTF-8 -t UTF-16LE | md5sum", text);
        ASSERT_TRUE(tool);
        EXPECT_EQ(cld_md5StringLittleEndian(text), tool->substr(0, 32)) << text;
    }
}

TEST(CLDStringExtensions, Base64OfMD5AndBase64Check) {
    // The 16 raw digest bytes are encoded, not their hexadecimal text, which is why the result has
    // 24 characters.
    EXPECT_EQ(cld_base64md5FromData({}), "1B2M2Y8AsgTpgAmY7PhCfg==");
    const std::string abc = "abc";
    auto tool = runExternalTool("openssl dgst -md5 -binary | base64", abc);
    ASSERT_TRUE(tool);
    // The base64 tool ends its output with a newline, so one is added on this side.
    EXPECT_EQ(cld_base64md5FromData({reinterpret_cast<const uint8_t*>(abc.data()), abc.size()}) + "\n",
              *tool);

    // The length has to be a multiple of four, which rules out "abc" and "Zm9vY". "Zm9v Zg=" has
    // eight characters but contains a space, and "ab-_" uses the URL variant of the alphabet.
    const std::pair<const char*, bool> cases[] = {
        {"", true},     {"abc", false},  {"Zm9v", true},      {"Zg==", true},
        {"ab+/", true}, {"ab-_", false}, {"Zm9v Zg=", false}, {"Zm9vY", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(cld_isBase64Data(text), valid) << text;
}

TEST(CLDStringExtensions, BucketNameRules) {
    // The names are std::string because the two at the upper limit are built by length: 63
    // characters pass and 64 do not.
    const std::pair<std::string, bool> cases[] = {
        {"abc", true},
        {"my-bucket.2024", true},
        {"a1.b2.c3", true},
        {std::string(63, 'a'), true},
        {"ab", false},                 // too short
        {std::string(64, 'a'), false}, // too long
        {"bucket-", false},            // ends with a hyphen
        {"my_bucket", false},          // underscore
        {"my-.bucket", false},         // hyphen before a dot
        {"my.-bucket", false},         // hyphen after a dot
        {"MyBucket", false},           // upper case
        {".bucket", false},            // empty first label
        {"-bucket", false},            // starts with a hyphen
        {"bucket.", false},            // empty last label
        {"my..bucket", false},         // empty label
        {"192.168.5.4", false},        // an IPv4 address
        {"10.0.0.1.x", true},          // five labels: a host name
        {"my bucket", false},          // a space
        {"caf\xc3\xa9", false},        // not ASCII
    };
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(cld_isDNSBucketName(name), valid) << name;
    EXPECT_TRUE(cld_isVirtualHostedStyleCompliant("my-bucket"));
    // A dot is allowed in a bucket name by the table above, but not for virtual-hosted style.
    EXPECT_FALSE(cld_isVirtualHostedStyleCompliant("my.bucket"));
    EXPECT_FALSE(cld_isVirtualHostedStyleCompliant("My-bucket"));
}

TEST(CLDStringExtensions, Contains) {
    // The comparison is case-sensitive, and an empty search text counts as found.
    EXPECT_TRUE(cld_contains("gzip, deflate", "gzip"));
    EXPECT_FALSE(cld_contains("GZIP", "gzip"));
    EXPECT_TRUE(cld_contains("abc", ""));
}

} // namespace
