#pragma once
// A response head as the transport hands it over, a line at a time: the
// status line, the fields (a folded continuation line joined to the field
// before it) and the blank line that ends the head. An interim (1xx) head
// ends in nothing: its fields are dropped at the next status line. What a
// server sends is held in bounded memory: a head of more than kMaxLines
// lines (fields and folded lines alike: a fold grows the field before it),
// or of more than kMaxBytes held (each field's line as sent, trimmed; a
// fold's space and text), is refused. A plain value
// with no thread of its own: its exchange's owner's.
// Internal to platform/http.

#include "platform/http/HTTPHeaders.h"
#include "platform/http/SmallBlock.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace platform::http_detail {

class HeadLines {
public:
    static constexpr size_t kMaxLines = 1000;
    // Far above any head a server of ours sends (a few kilobytes), and a
    // small part of what the lines alone would let in (each may be 100 KB).
    static constexpr size_t kMaxBytes = 256 * 1024;

    enum class Step {
        More,    // the line is taken; the head goes on
        Ended,   // a final head (status 200 or more) has ended
        Refused, // one line or byte too many
    };
    // One line, its line end included or not.
    Step add(std::string_view line);

    // The status of the head being read; 0 before a status line.
    long status() const { return status_; }
    // The fields in the order they came (a repeated name not yet joined).
    const HTTPHeaders& fields() const { return fields_; }
    HTTPHeaders takeFields() { return std::move(fields_); }

private:
    // Counts bytes about to be held; false when they would pass the bound.
    bool hold(size_t bytes) {
        if (bytes > kMaxBytes - bytes_) return false;
        bytes_ += bytes;
        return true;
    }

    // Room for a usual head at once, in one block made for every response.
    static constexpr size_t kUsualFields = 16;
    static constexpr size_t kUsualBytes = 480;
    static_assert(kUsualFields * sizeof(HTTPHeaders::Span) + kUsualBytes <= kSmallBlockBytes);

    long status_ = 0;
    // At the start, and once an interim head has ended.
    bool statusLineNext_ = true;
    HTTPHeaders fields_;
    size_t lines_ = 0; // fields and folded lines of this head
    size_t bytes_ = 0; // of the field lines and folds held
};

} // namespace platform::http_detail
