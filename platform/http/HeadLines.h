#pragma once
// A response head as the transport hands it over, a line at a time: the
// status line, the fields (a folded continuation line joined to the field
// before it) and the blank line that ends the head. An interim (1xx) head
// ends in nothing: its fields are dropped at the next status line. A head
// holds at most kMaxFields fields: one more, and the head is refused, so
// what a server sends is held in bounded memory (the transport bounds each
// line). A plain value with no thread of its own: its exchange's owner's.
// Internal to platform/http.

#include "platform/http/TransferEngine.h"

#include <cstddef>
#include <string_view>

namespace platform::http_detail {

class HeadLines {
public:
    static constexpr size_t kMaxFields = 1000;

    enum class Step {
        More,    // the line is taken; the head goes on
        Ended,   // a final head (status 200 or more) has ended
        Refused, // one field too many
    };
    // One line, its line end included or not.
    Step add(std::string_view line);

    // The status of the head being read; 0 before a status line.
    long status() const { return status_; }
    const HeaderList& fields() const { return fields_; }
    HeaderList takeFields() { return std::move(fields_); }

private:
    long status_ = 0;
    HeaderList fields_;
};

} // namespace platform::http_detail
