/*
 * Prints a protobuf message as one line of text for the log, through an output stream that refuses
 * to grow past a limit.
 */
#include "TagManager/Library/TAGMessageDescription.h"

#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/text_format.h>

#include <algorithm>

namespace {

// Hands out room in a string up to a limit, then refuses: the printer stops there.
class BoundedStringOutput : public google::protobuf::io::ZeroCopyOutputStream {
public:
    BoundedStringOutput(std::string& out, size_t limit) : out_(out), limit_(limit) {}

    bool Next(void** data, int* size) override {
        const size_t used = out_.size();
        if (used >= limit_) {
            full_ = true;
            return false;
        }
        // With a limit of 4096 the printer gets four pieces of up to 1024 bytes when it fills
        // each; the next request is refused.
        const size_t more = std::min<size_t>(limit_ - used, 1024);
        out_.resize(used + more);
        *data = out_.data() + used;
        *size = static_cast<int>(more);
        return true;
    }
    // Gives back the unused tail of the last piece, which would otherwise stay in the text as zero
    // bytes.
    void BackUp(int count) override { out_.resize(out_.size() - static_cast<size_t>(count)); }
    int64_t ByteCount() const override { return static_cast<int64_t>(out_.size()); }
    bool full() const { return full_; }

private:
    std::string& out_;
    const size_t limit_;
    bool full_ = false;
};

} // namespace

std::string TAGMessageDescription::of(const google::protobuf::Message& message, size_t limit) {
    std::string text;
    bool cut = false;
    {
        BoundedStringOutput output(text, limit);
        google::protobuf::TextFormat::Printer printer;
        printer.SetSingleLineMode(true);
        printer.Print(message, &output);
        cut = output.full();
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    // The note is added after the cut, so the result may be somewhat longer than the limit.
    if (cut) text += "... (cut at " + std::to_string(limit) + " bytes)";
    return text;
}
