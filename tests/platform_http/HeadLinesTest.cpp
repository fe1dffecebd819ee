#include "platform/http/HeadLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::http_detail;
using Step = HeadLines::Step;

namespace {

// Feeds the lines in order: the step of each, until one refuses the head.
std::vector<Step> feed(HeadLines& head, const std::vector<std::string>& lines) {
    std::vector<Step> steps;
    for (const std::string& line : lines) {
        steps.push_back(head.add(line));
        if (steps.back() == Step::Refused) break;
    }
    return steps;
}

std::vector<std::string> fieldLines(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) lines.push_back("X-Field-" + std::to_string(i) + ": " + std::to_string(i) + "\r\n");
    return lines;
}

} // namespace

TEST(HeadLines, ReadsStatusFieldsAndFoldsAsTheServerWroteThem) {
    const struct {
        const char* name;
        std::vector<std::string> lines;
        Step last;
        long status;
        platform::HTTPHeaders fields;
    } cases[] = {
        {"a final head", {"HTTP/1.1 200 OK\r\n", "Content-Type: text/plain\r\n", "\r\n"}, Step::Ended, 200, {{"Content-Type", "text/plain"}}},
        {"no line end", {"HTTP/2 204", "A:b", ""}, Step::Ended, 204, {{"A", "b"}}},
        {"spaces around name and value", {"HTTP/1.1 200 OK\r\n", "Name  :   value  \r\n", "\r\n"}, Step::Ended, 200, {{"Name", "value"}}},
        {"a folded line joins the field before it",
         {"HTTP/1.1 200 OK\r\n", "X-Long: first\r\n", " second\r\n", "\tthird\r\n", "\r\n"}, Step::Ended, 200, {{"X-Long", "first second third"}}},
        {"lines that are no field are left out",
         {"HTTP/1.1 200 OK\r\n", "no colon\r\n", ": no name\r\n", "Kept: yes\r\n", "\r\n"}, Step::Ended, 200, {{"Kept", "yes"}}},
        {"an interim head ends in nothing; the final one starts afresh",
         {"HTTP/1.1 100 Continue\r\n", "X-Interim: 1\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "Location: /a\r\n", "\r\n"}, Step::Ended, 201,
         {{"Location", "/a"}}},
        {"a blank line before any status", {"\r\n"}, Step::More, 0, {}},
        {"a status line without a code", {"HTTP/1.1\r\n", "\r\n"}, Step::More, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadLines head;
        const auto steps = feed(head, c.lines);
        ASSERT_EQ(steps.size(), c.lines.size());
        for (size_t i = 0; i + 1 < steps.size(); ++i) EXPECT_NE(steps[i], Step::Ended) << i;
        EXPECT_EQ(steps.back(), c.last);
        EXPECT_EQ(head.status(), c.status);
        EXPECT_EQ(head.fields(), c.fields);
    }
}

TEST(HeadLines, AHeadOfMoreLinesOrBytesThanTheBoundsIsRefused) {
    // Folded lines count as lines and bytes as fields do: a fold grows the
    // field before it, so a head of one field and endless folds would
    // otherwise be held whole.
    const std::string half(HeadLines::kMaxBytes / 2, 'v');
    const struct {
        const char* name;
        size_t fields;
        size_t folds;           // folded lines after the first field
        std::string lastValue;  // one more field with this value ("A: ..."), when not empty; before the folds
        Step last;
    } cases[] = {
        {"fields: one under the line bound", HeadLines::kMaxLines - 1, 0, "", Step::Ended},
        {"fields: at the line bound", HeadLines::kMaxLines, 0, "", Step::Ended},
        {"fields: one over the line bound", HeadLines::kMaxLines + 1, 0, "", Step::Refused},
        {"folds: one under the line bound", 1, HeadLines::kMaxLines - 2, "", Step::Ended},
        {"folds: at the line bound", 1, HeadLines::kMaxLines - 1, "", Step::Ended},
        {"folds: one over the line bound", 1, HeadLines::kMaxLines, "", Step::Refused},
        // A field's line is held as sent, trimmed: the first ("X-Field-0: 0")
        // holds 12 bytes, "A: " three more before its value.
        {"bytes: one under the bound", 1, 0, half + half.substr(0, half.size() - 16), Step::Ended},
        {"bytes: at the bound", 1, 0, half + half.substr(0, half.size() - 15), Step::Ended},
        {"bytes: one over the bound", 1, 0, half + half.substr(0, half.size() - 14), Step::Refused},
        {"bytes: a fold one over the bound", 1, 1, half + half.substr(0, half.size() - 16), Step::Refused},
        // Spaces between the colon and the value are held with the line.
        {"bytes: spaces before the value at the bound", 1, 0, std::string(100, ' ') + half + half.substr(0, half.size() - 115), Step::Ended},
        {"bytes: spaces before the value one over the bound", 1, 0, std::string(100, ' ') + half + half.substr(0, half.size() - 114),
         Step::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = {"HTTP/1.1 200 OK\r\n"};
        const auto fields = fieldLines(c.fields);
        lines.insert(lines.end(), fields.begin(), fields.end());
        if (!c.lastValue.empty()) lines.push_back("A: " + c.lastValue + "\r\n");
        // A fold holds a space and its text: "+" here.
        lines.insert(lines.end(), c.folds, " +\r\n");
        lines.push_back("\r\n");
        HeadLines head;
        const auto steps = feed(head, lines);
        EXPECT_EQ(steps.back(), c.last);
        EXPECT_EQ(steps.size(), c.last == Step::Ended ? lines.size() : lines.size() - 1);
    }
}
