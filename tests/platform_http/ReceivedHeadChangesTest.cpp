// A head read from a server and then changed by its caller: the block holds
// each line as it came (the spaces around the colon too), and what changes
// leave behind must stay bounded by what the fields hold, whatever the
// server put between a name and its value.

#include "platform/http/HTTPHeaders.h"
#include "platform/http/HeadLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <utility>
#include <string>
#include <vector>

using platform::HTTPHeaders;
using platform::http_detail::HeadLines;

namespace {

HTTPHeaders received(const std::vector<std::string>& lines) {
    HeadLines head;
    EXPECT_EQ(head.add("HTTP/1.1 200 OK\r\n"), HeadLines::Step::More);
    for (const std::string& line : lines) EXPECT_EQ(head.add(line), HeadLines::Step::More) << line;
    EXPECT_EQ(head.add("\r\n"), HeadLines::Step::Ended);
    HTTPHeaders fields = head.takeFields();
    fields.joinRepeatedNames();
    return fields;
}

size_t liveBytes(const HTTPHeaders& headers) {
    size_t bytes = 0;
    for (const auto& [name, value] : headers.fields()) bytes += name.size() + value.size();
    return bytes;
}

// What a change may leave behind: the allowance, or as much as is held.
void expectBounded(const HTTPHeaders& headers, const std::string& after) {
    const size_t live = liveBytes(headers);
    EXPECT_LE(headers.blockBytes() - live, std::max(HTTPHeaders::kWasteAllowance, live)) << after;
}

// Views into the block of headers that are about to go: asking a temporary
// for its fields or a value is refused where it is written.
template <class Headers>
concept ViewsOf = requires(std::string_view name) {
    std::declval<Headers>().fields();
    std::declval<Headers>().find(name);
};
static_assert(ViewsOf<const HTTPHeaders&> && ViewsOf<HTTPHeaders&>);
static_assert(!ViewsOf<HTTPHeaders> && !ViewsOf<const HTTPHeaders&&>);

} // namespace

// The spaces a server puts around the colon are no field's bytes: once
// the field goes, they are left behind like any removed field's, and given
// back past the allowance. Rows one under, at and one over it.
TEST(ReceivedHeadChanges, SpacesAroundTheColonAreGivenBackWithTheirField) {
    const struct {
        size_t spaces;
        bool givenBack;
    } rows[] = {
        {HTTPHeaders::kWasteAllowance - 4, false}, // "A:", the spaces and "v": one under the allowance
        {HTTPHeaders::kWasteAllowance - 3, false}, // at it
        {HTTPHeaders::kWasteAllowance - 2, true},  // one over
        {4000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.spaces);
        HTTPHeaders headers = received({"A:" + std::string(row.spaces, ' ') + "v\r\n"});
        ASSERT_EQ(headers.value("a"), "v");
        headers.remove("A");
        EXPECT_TRUE(headers.empty());
        EXPECT_EQ(headers.blockBytes() == 0, row.givenBack) << headers.blockBytes();
        expectBounded(headers, "removed");
    }
}

// A caller's loop of changes on a received head: the dead space stays bounded
// by what is live after every change, before and after the block is written
// anew, and every field keeps its value.
TEST(ReceivedHeadChanges, ALoopOfChangesOnAReceivedHeadStaysBounded) {
    const std::string wide(600, ' ');
    HTTPHeaders headers = received({"Kept  :" + wide + "k\r\n", "Dropped:" + wide + "d\r\n", "Grown:" + wide + "g\r\n"});
    ASSERT_EQ(headers.value("kept"), "k");
    headers.remove("dropped");
    expectBounded(headers, "the first removal");
    for (size_t round = 1; round <= 300; ++round) {
        const std::string name = "Round-" + std::to_string(round % 7);
        headers.set(name, std::string(round % 50, 'r'));
        expectBounded(headers, "set " + name);
        headers.add("Grown", "g");
        expectBounded(headers, "add");
        if (round % 3 == 0) headers.remove(name);
        expectBounded(headers, "remove " + name);
        if (round % 50 == 0) headers.set("Grown", "g");
        ASSERT_EQ(headers.value("Kept"), "k") << round;
    }
}

// Names alike by the filter's bit (the same length and first letter) yet
// different are never joined; the same name in another case always is,
// and a folded line after the repeat goes to the value it follows.
TEST(ReceivedHeadChanges, OnlyTheSameNameIsJoinedWhateverTheFilterSays) {
    const HTTPHeaders alike = received({"X-Aa: 1\r\n", "X-Ab: 2\r\n", "x-aa: 3\r\n", "X-AA: 4\r\n", " folded\r\n", "Dave: 5\r\n",
                                        "Date: 6\r\n", "Name :  7\r\n", "Empty:\r\n"});
    const std::vector<HTTPHeaders::FieldView> expected = {
        {"X-Aa", "1, 3, 4 folded"}, {"X-Ab", "2"}, {"Dave", "5"}, {"Date", "6"}, {"Name", "7"}, {"Empty", ""}};
    ASSERT_EQ(alike.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(alike.fields()[i], expected[i]) << i;
    EXPECT_TRUE(received({}).empty());
}

// Lines that begin with a space or tab continue the field before them; with
// no field before them (right after the status line) they continue nothing
// and are no field either, however much they look like one: a server's
// head must not gain a field its lines never began.
TEST(ReceivedHeadChanges, AnIndentedLineBeforeAnyFieldIsNoField) {
    const HTTPHeaders fields = received({" X-Indented: 1\r\n", "\tX-Tabbed: 2\r\n", "A: 1\r\n", " folded\r\n"});
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields.fields()[0], (HTTPHeaders::FieldView{"A", "1 folded"}));
    EXPECT_FALSE(fields.contains("X-Indented"));
    EXPECT_FALSE(fields.contains("X-Tabbed"));
}
