// Resume data as outside input: what a task continuing a download accepts
// of it, row by row, with the download file it names made as a task makes one.

#include "platform/http/TaskDownload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace platform;
using namespace platform::http_detail;

namespace {

constexpr int64_t kFileSize = 1000;

// One of this user's download files, holding kFileSize bytes.
struct OwnDownloadFile {
    OwnDownloadFile() {
        DownloadState state;
        EXPECT_TRUE(makeDownloadFile(state));
        path = state.path;
        std::ofstream(path, std::ios::binary) << std::string(kFileSize, 'k');
    }
    ~OwnDownloadFile() { std::remove(path.c_str()); }
    OwnDownloadFile(const OwnDownloadFile&) = delete;
    OwnDownloadFile& operator=(const OwnDownloadFile&) = delete;
    std::string path;
};

Data text(const std::string& value) { return Data(value.begin(), value.end()); }

} // namespace

TEST(ResumeData, WhatItsWriterMakesItsReaderTakesBack) {
    const OwnDownloadFile file;
    const ResumeData written{"http://127.0.0.1:1/object", file.path, 400, "\"v1\""};
    const auto read = ResumeData::parse(written.encoded());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->url, written.url);
    EXPECT_EQ(read->path, written.path);
    EXPECT_EQ(read->offset, written.offset);
    EXPECT_EQ(read->validator, written.validator);
}

TEST(ResumeData, MalformedOrOverreachingDataIsRefused) {
    const OwnDownloadFile file;
    const std::string head = "platform-http-resume 1\nhttp://127.0.0.1:1/object\n" + file.path + "\n";
    const auto ofSize = [&](size_t size) {
        // A validator long enough for the whole to come to `size` bytes.
        const std::string start = head + "10\n\"";
        return text(start + std::string(size - start.size() - 2, 'v') + "\"\n");
    };
    struct Case {
        const char* name;
        Data data;
        bool accepted;
    };
    const Case cases[] = {
        {"well formed", text(head + "10\n\"v\"\n"), true},
        {"another format", text("platform-http-resume 2\nhttp://127.0.0.1:1/object\n" + file.path + "\n10\n\"v\"\n"), false},
        {"a line missing", text(head + "10\n"), false},
        {"an offset that is no number", text(head + "ten\n\"v\"\n"), false},
        {"an offset with more after it", text(head + "10x\n\"v\"\n"), false},
        {"no offset kept", text(head + "0\n\"v\"\n"), false},
        {"one byte under the file", text(head + std::to_string(kFileSize - 1) + "\n\"v\"\n"), true},
        {"the whole file", text(head + std::to_string(kFileSize) + "\n\"v\"\n"), true},
        {"one byte past the file", text(head + std::to_string(kFileSize + 1) + "\n\"v\"\n"), false},
        {"a control character in the validator", text(head + "10\n\"v\"\r\n"), false},
        {"a file that is gone", text("platform-http-resume 1\nhttp://127.0.0.1:1/object\n" + file.path + "-gone\n10\n\"v\"\n"), false},
        {"one byte under the size bound", ofSize(ResumeData::kMaxBytes - 1), true},
        {"at the size bound", ofSize(ResumeData::kMaxBytes), true},
        {"one byte over the size bound", ofSize(ResumeData::kMaxBytes + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResumeData::parse(c.data).has_value(), c.accepted);
    }
}

// One holder per file name, however the name is spelt; free again once let go.
TEST(DownloadFileClaim, ANameIsHeldByOneClaimAtATime) {
    const OwnDownloadFile file;
    const std::filesystem::path path(file.path);
    const std::string spelt = (path.parent_path() / "." / path.filename()).string();
    auto first = DownloadFileClaim::take(file.path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(DownloadFileClaim::take(file.path));
    EXPECT_FALSE(DownloadFileClaim::take(spelt));
    first.reset();
    auto second = DownloadFileClaim::take(spelt);
    EXPECT_TRUE(second);
    EXPECT_FALSE(DownloadFileClaim::take(file.path));
}

// A continued download claims its file only while the file still holds the
// bytes it keeps: one under, at and one over the file's size.
TEST(DownloadFileClaim, AContinuationClaimsOnlyAFileHoldingWhatItKeeps) {
    const OwnDownloadFile file;
    for (const auto& [offset, claimed] : {std::pair{kFileSize - 1, true}, {kFileSize, true}, {kFileSize + 1, false}}) {
        SCOPED_TRACE(offset);
        DownloadState download;
        download.path = file.path;
        download.offset = offset;
        EXPECT_EQ(claimContinuedFile(download), claimed);
        EXPECT_EQ(static_cast<bool>(download.claim), claimed);
        EXPECT_EQ(download.path.empty(), !claimed); // a file it did not claim is not its to remove
    }
}
