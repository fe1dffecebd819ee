/*
 * Supplies request bodies from memory or from a file behind the one BodyStream interface; the two
 * factories at the end choose which. A stream is opened, read in pieces until a read gives 0, and
 * may be rewound to deliver the same body again. A copy starts unopened with its own position:
 * memory streams share one immutable buffer, file streams share only the path.
 */
#include "platform/http/BodyStream.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace platform {

namespace {

class DataBodyStream final : public BodyStream {
public:
    explicit DataBodyStream(std::shared_ptr<const Bytes> data) : data_(std::move(data)) {}
    bool open() override {
        offset_ = 0;
        return true;
    }
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        // offset_ never passes the size, so the subtraction cannot wrap: with 10 bytes, offset 8
        // and maxLength 4 the count is 2, then 0.
        const size_t count = std::min(maxLength, data_->size() - offset_);
        if (count > 0) std::memcpy(buffer, data_->data() + offset_, count);
        offset_ += count;
        return static_cast<ptrdiff_t>(count);
    }
    bool rewind() override { return open(); }
    std::optional<int64_t> length() const override { return static_cast<int64_t>(data_->size()); }
    std::shared_ptr<BodyStream> copy() const override { return std::make_shared<DataBodyStream>(data_); }

private:
    std::shared_ptr<const Bytes> data_;
    size_t offset_ = 0;
};

class FileBodyStream final : public BodyStream {
public:
    explicit FileBodyStream(std::string path) : path_(std::move(path)) {}
    ~FileBodyStream() override { close(); }
    bool open() override {
        // Opening twice would otherwise leak the first handle.
        close();
        file_ = std::fopen(path_.c_str(), "rb");
        if (!file_) error_ = path_ + ": " + std::strerror(errno);
        return file_ != nullptr;
    }
    ptrdiff_t read(uint8_t* buffer, size_t maxLength) override {
        if (!file_) return -1;
        const size_t count = std::fread(buffer, 1, maxLength, file_);
        // fread gives 0 both at the end and on failure, and only ferror tells them apart. Bytes
        // read before a failure are still delivered.
        if (count == 0 && std::ferror(file_)) {
            error_ = path_ + ": read failed";
            return -1;
        }
        return static_cast<ptrdiff_t>(count);
    }
    void close() override {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }
    // The file already open, from its start: the same bytes as the first time.
    bool rewind() override {
        if (!file_) return false;
        // fseek clears the end-of-file mark but not the error mark, which would make a later
        // normal end look like a failed read.
        std::clearerr(file_);
        return std::fseek(file_, 0, SEEK_SET) == 0;
    }
    std::optional<int64_t> length() const override {
        struct stat info {};
        // Asks the path, not the handle, so the length is known before open().
        if (::stat(path_.c_str(), &info) != 0) return std::nullopt;
        return static_cast<int64_t>(info.st_size);
    }
    std::shared_ptr<BodyStream> copy() const override { return std::make_shared<FileBodyStream>(path_); }
    std::string error() const override { return error_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::string error_;
};

} // namespace

std::shared_ptr<BodyStream> BodyStream::withData(Bytes data) {
    return std::make_shared<DataBodyStream>(std::make_shared<const Bytes>(std::move(data)));
}

std::shared_ptr<BodyStream> BodyStream::withFile(std::string path) { return std::make_shared<FileBodyStream>(std::move(path)); }

} // namespace platform
