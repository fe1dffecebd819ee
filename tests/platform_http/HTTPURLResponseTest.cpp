/*
 * Checks how a response derives its media type, charset and length from header text, and how the
 * header list beneath it stores, joins, folds and trims fields. The first tests build responses
 * from literal headers and read their accessors; no request is sent, so the addresses are only
 * text. Later tests drive the header list directly through its changing calls, then compare the
 * views it gives back. Since those views point into storage that changes may move, the tests copy
 * what they need to keep.
 */
#include "platform/http/HTTPURLResponse.h"
#include "platform/http/URLRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using platform::HTTPHeaders;
using platform::HTTPURLResponse;

TEST(HTTPURLResponse, ContentTypeAndLengthTable) {
    struct Case {
        HTTPHeaders headers;
        std::optional<std::string> mime;
        std::optional<std::string> charset;
        // -1 stands for a length that is not known, so a real length of 0 stays distinct from it.
        int64_t length;
    };
    // A length counts only when the whole value is a number that fits: "12abc", "-5" and the
    // 23-digit value all give -1. With gzip or br the header counts encoded bytes rather than
    // those the reader gets, so "7" gives -1 too, while identity in either case leaves " 7 " as 7.
    const Case cases[] = {
        {{{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", "20"}}, "application/json", "utf-8", 20},
        {{{"content-type", "Text/HTML;Charset=\"ISO-8859-1\""}}, "text/html", "ISO-8859-1", -1},
        {{{"Content-Type", "text/plain; format=flowed; charset=us-ascii"}}, "text/plain", "us-ascii", -1},
        {{{"Content-Type", "nonsense"}, {"Content-Length", "12abc"}}, std::nullopt, std::nullopt, -1},
        {{{"Content-Type", "text/plain; charset="}, {"Content-Length", "-5"}}, "text/plain", std::nullopt, -1},
        {{{"Content-Length", "99999999999999999999999"}}, std::nullopt, std::nullopt, -1},
        {{{"Content-Length", "7"}, {"Content-Encoding", "gzip"}}, std::nullopt, std::nullopt, -1},
        {{{"Content-Length", " 7 "}, {"Content-Encoding", "identity"}}, std::nullopt, std::nullopt, 7},
        {{{"content-encoding", " IDENTITY"}, {"CONTENT-LENGTH", "3"}, {"CONTENT-TYPE", "IMAGE/PNG"}}, "image/png", std::nullopt, 3},
        {{{"Content-Encoding", "br"}, {"Content-Type", "Text/\xC3\x84; CHARSET = x"}, {"Content-Length", "3"}},
         "text/\xC3\x84", "x", -1},
        {{}, std::nullopt, std::nullopt, -1},
    };
    for (const Case& c : cases) {
        HTTPURLResponse response("http://127.0.0.1/", 200, c.headers);
        // The row without headers has no first field, so the emptiness test must come before
        // front().
        SCOPED_TRACE(c.headers.fields().empty() ? "no headers" : c.headers.fields().front().second);
        EXPECT_EQ(response.mimeType(), c.mime);
        EXPECT_EQ(response.textEncodingName(), c.charset);
        EXPECT_EQ(response.expectedContentLength(), c.length);
    }
}

// The type is read at its first ask: copies, moves and assignments made
// before or after that ask answer alike and each frees what it read, and
// threads asking at once all get the one answer.
TEST(HTTPURLResponse, ContentTypeReadOnceWhateverTheCopies) {
    const HTTPHeaders octets{{"Content-Type", "Application/Octet-Stream; charset=x"}};
    HTTPURLResponse original("http://127.0.0.1/", 200, octets);
    // Copied before the first ask, so this object has no answer to take over and must work from
    // its own headers.
    const HTTPURLResponse copiedUnread(original);
    EXPECT_EQ(original.mimeType(), "application/octet-stream");
    HTTPURLResponse copiedRead(original);
    EXPECT_EQ(copiedRead.textEncodingName(), "x");
    const HTTPURLResponse moved(std::move(copiedRead));
    // Both assignment targets answer for their old headers first. An assignment that kept the
    // answer already read would still say text/plain or text/html in the loop below.
    HTTPURLResponse assigned("http://127.0.0.1/other", 404, {{"Content-Type", "text/plain"}});
    EXPECT_EQ(assigned.mimeType(), "text/plain");
    assigned = moved;
    HTTPURLResponse moveAssigned("http://127.0.0.1/other", 404, {{"Content-Type", "text/html"}});
    EXPECT_EQ(moveAssigned.mimeType(), "text/html");
    // The temporary makes this a move assignment; passing original itself would repeat the copy
    // assignment above.
    moveAssigned = HTTPURLResponse(original);
    const HTTPURLResponse* const responses[] = {&original, &copiedUnread, &moved, &assigned, &moveAssigned};
    for (const HTTPURLResponse* response : responses) {
        EXPECT_EQ(response->mimeType(), "application/octet-stream");
        EXPECT_EQ(response->textEncodingName(), "x");
        EXPECT_EQ(response->statusCode(), 200);
    }

    // Nothing has asked this response for its type yet, so the four threads below compete for the
    // first reading.
    const HTTPURLResponse shared("http://127.0.0.1/", 200, octets);
    // Sized before the threads start: each thread writes its own element and the vector never
    // reallocates under them, so the slots need no lock.
    std::vector<const std::optional<std::string>*> answers(4);
    std::vector<std::thread> askers;
    for (auto& answer : answers) askers.emplace_back([&shared, &answer] { answer = &shared.mimeType(); });
    // The joins make the threads' writes visible here; reading the slots earlier would be a data
    // race.
    for (std::thread& asker : askers) asker.join();
    // Compares addresses, not texts: two separate readings would give equal strings at different
    // places and still fail here.
    for (const auto* answer : answers) EXPECT_EQ(answer, answers.front());
    EXPECT_EQ(*answers.front(), "application/octet-stream");
}

TEST(HTTPURLResponse, StatusTextsAndHeaderLookup) {
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(404), "not found");
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(200), "no error");
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(599), "server error");
    // 200 and 299 share their hundred but not their text, so the code 200 cannot be answered by
    // its hundred alone.
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(299), "success");

    HTTPHeaders headers;
    headers.set("X-Thing", "a");
    // Unlike set, add keeps the old value and joins the new one after a comma and a space; the
    // field keeps the spelling it was first given.
    headers.add("x-thing", "b");
    headers.set("Other", "c");
    EXPECT_EQ(headers.value("X-THING"), "a, b");
    EXPECT_EQ(headers.fields().front().first, "X-Thing");
    headers.remove("x-Thing");
    EXPECT_EQ(headers.size(), 1u);

    platform::URLRequest request("http://127.0.0.1/");
    request.setHTTPBody(platform::Bytes{1});
    // Body and stream exclude each other: whichever is set last clears the other, checked in both
    // directions.
    request.setHTTPBodyStream(platform::BodyStream::withData({2}));
    EXPECT_FALSE(request.httpBody());
    request.setHTTPBody(platform::Bytes{3});
    EXPECT_FALSE(request.httpBodyStream());
}

// Field names fold case for ASCII letters only: the bytes just above and
// below the letters, and other bytes, stay themselves.
TEST(HTTPHeaders, NamesFoldOnlyASCIILettersAndValuesTrimOnlyFieldSpace) {
    struct NameCase {
        const char* a;
        const char* b;
        bool equal;
    };
    // "@" and "`" are 0x40 and 0x60, apart by the same 0x20 bit as "A" and "a"; so are "[" and
    // "{", and the last bytes of the two UTF-8 letters. A fold that flipped that bit without a
    // range check would call them equal.
    const NameCase names[] = {
        {"Content-Length", "content-LENGTH", true}, {"Content-Length", "Content-Lengt", false},
        {"A", "a", true},   {"Z", "z", true},     {"@", "`", false},  {"[", "{", false},
        {"\xC3\x84", "\xC3\xA4", false}, {"", "", true},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(HTTPHeaders::namesEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        // Asked both ways round, so folding just one of the two names would show.
        EXPECT_EQ(HTTPHeaders::namesEqual(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    // The vertical tab is white space to isspace but not field space, so it must survive at both
    // ends.
    const std::pair<const char*, const char*> trims[] = {
        {"  a b \t\r\n", "a b"}, {"", ""}, {" \t\r\n", ""}, {"x", "x"}, {"\va\v", "\va\v"},
    };
    for (const auto& [text, trimmed] : trims) EXPECT_EQ(HTTPHeaders::trimmed(text), trimmed) << text;
}

namespace {

HTTPHeaders receivedInOrder(const std::vector<HTTPHeaders::Field>& fields) {
    HTTPHeaders headers;
    for (const auto& [name, value] : fields) headers.append(name, value);
    // Joining comes after the last append, as it works over the whole list: the five fields of the
    // test below become three, each name at the place where it first came.
    headers.joinRepeatedNames();
    return headers;
}

} // namespace

TEST(HTTPHeaders, ReceivedFieldsKeepTheirOrderAndJoinARepeatedName) {
    const HTTPHeaders headers = receivedInOrder(
        {{"Set-Cookie", "a"}, {"Content-Type", "text/plain"}, {"set-cookie", "b"}, {"SET-COOKIE", "c"}, {"X-Empty", ""}});
    // Stops the test on a wrong count, because the next lines index the fields up to 2.
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers.fields()[0], (HTTPHeaders::FieldView{"Set-Cookie", "a, b, c"}));
    EXPECT_EQ(headers.fields()[1], (HTTPHeaders::FieldView{"Content-Type", "text/plain"}));
    EXPECT_EQ(headers.fields()[2], (HTTPHeaders::FieldView{"X-Empty", ""}));
    ASSERT_TRUE(headers.find("content-type"));
    EXPECT_EQ(*headers.find("content-type"), "text/plain");
    EXPECT_FALSE(headers.find("Content-Typ"));
    EXPECT_TRUE(receivedInOrder({}).empty());
    EXPECT_EQ(receivedInOrder({{"A", "1"}, {"B", "2"}}), (HTTPHeaders{{"A", "1"}, {"B", "2"}}));
}

// The fields share one block: each change must leave every other field's
// name and value as they were, wherever in the block the change lands.
TEST(HTTPHeaders, ChangesInOneBlockKeepEveryOtherField) {
    HTTPHeaders headers{{"First", "1"}, {"Second", "two"}, {"Third", "3"}};
    headers.set("second", "a longer value than before"); // moved to the block's end
    headers.set("FIRST", "");                             // shorter: in place
    headers.add("first", "x");                            // not the block's last value
    headers.append("Fourth", "4");
    headers.appendToLastValue(" more");
    headers.add("Second", "y"); // no longer the block's last value either
    // "Last" goes by field order, not by latest change: Second was changed just before, yet the
    // "!" lands on Fourth, giving "4 more!".
    headers.appendToLastValue("!");
    // A std::string of its own, since find gives a view and the next set replaces the bytes it
    // shows.
    const std::string copied(*headers.find("Third"));
    headers.set("Third", *headers.find("Fourth")); // a view of the block itself
    // The source is again a view into the block that this call has to grow, so its bytes must
    // outlast any move of the block.
    headers.add("Fourth", *headers.find("Second"));
    headers.remove("nothing");
    // First was set to an empty value before "x" was added, and add still writes the separator,
    // hence ", x".
    const std::vector<HTTPHeaders::FieldView> expected = {
        {"First", ", x"}, {"Second", "a longer value than before, y"}, {"Third", "4 more!"},
        {"Fourth", "4 more!, a longer value than before, y"}};
    ASSERT_EQ(headers.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(headers.fields()[i], expected[i]) << i;
    EXPECT_EQ(copied, "3");
    headers.remove("SECOND");
    EXPECT_EQ(headers, (HTTPHeaders{{"First", ", x"}, {"Third", "4 more!"}, {"Fourth", "4 more!, a longer value than before, y"}}));
}

// What changes leave behind in the block is given back once it passes both
// the allowance and what the fields hold: a value set again and again holds
// no more than its own size and the allowance.
TEST(HTTPHeaders, WhatChangesLeaveBehindIsBounded) {
    const struct {
        size_t leftBehind;
        size_t blockBytes;
    } rows[] = {
        {HTTPHeaders::kWasteAllowance - 1, HTTPHeaders::kWasteAllowance}, // one under: kept
        {HTTPHeaders::kWasteAllowance, HTTPHeaders::kWasteAllowance + 1}, // at: kept
        {HTTPHeaders::kWasteAllowance + 1, 1},                            // one over: given back
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.leftBehind);
        HTTPHeaders headers;
        headers.set("N", std::string(row.leftBehind, 'v'));
        headers.set("N", ""); // the old value is left behind
        // The block holds the one-byte name plus the old value: one under the allowance gives
        // exactly the allowance, and once the waste is given back only the name's 1 byte remains.
        EXPECT_EQ(headers.blockBytes(), row.blockBytes);
        EXPECT_EQ(headers.value("n"), "");
    }
    HTTPHeaders headers{{"Kept", "k"}};
    // The loop writes 2,001,000 value bytes in total, yet at length 2000 the block may hold no
    // more than 4,018 bytes plus the allowance. ASSERT stops at the first length that breaks this.
    for (size_t length = 1; length <= 2000; ++length) {
        headers.set("Grown", std::string(length, 'g'));
        ASSERT_LE(headers.blockBytes(), 2 * (length + 9) + HTTPHeaders::kWasteAllowance) << length;
    }
    EXPECT_EQ(headers.value("kept"), "k");
    EXPECT_EQ(headers.value("grown"), std::string(2000, 'g'));
}
