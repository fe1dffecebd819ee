// Resume data as outside input: what a task continuing a download accepts
// of it, row by row, with the download file it names made as a task makes
// one; and the names a new download file is made under.

#include "platform/http/TaskDownload.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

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

namespace {

namespace fs = std::filesystem;

// The directory this user's download files are made in.
fs::path downloadDirectory() {
    DownloadState made;
    EXPECT_TRUE(makeDownloadFile(made));
    std::remove(made.path.c_str());
    return fs::path(made.path).parent_path();
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// A new file's name is claimed before the file is made. A name another task
// holds is passed over, and so is one a file kept for resume data has, up to
// eight names; then the file cannot be made. Nothing is made under a name
// passed over (a finishing task removes its name's file before letting go
// of it, which would take a file made there), and a call that fails holds
// no name.
TEST(DownloadFileName, NamesTakenArePassedOverUpToEight) {
    const fs::path directory = downloadDirectory();
    struct Case {
        const char* name;
        std::string taken;       // per name in turn: 'h' held by another task, 'k' a kept file's
        std::optional<int> used; // the name the file is made under
        int asked;
    };
    const Case cases[] = {
        {"no name taken", "", 0, 1},
        {"seven names held: the eighth is used", "hhhhhhh", 7, 8},
        {"eight names held: none is left to try", "hhhhhhhh", std::nullopt, 8},
        {"nine names held: the ninth is never tried", "hhhhhhhhh", std::nullopt, 8},
        {"a kept file's name: the next is used", "k", 1, 2},
        {"seven names held, the eighth a kept file's", "hhhhhhhk", std::nullopt, 8},
    };
    for (size_t row = 0; row < std::size(cases); ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.name);
        // Names of this process alone: other suites make files in the same directory.
        const auto nameOf = [&](int index) {
            return "download-bound-" + std::to_string(::getpid()) + "-" + std::to_string(row) + "-" + std::to_string(index);
        };
        const auto pathOf = [&](int index) { return (directory / nameOf(index)).string(); };
        const int named = static_cast<int>(c.taken.size()) + 2;
        std::vector<std::unique_ptr<DownloadFileClaim>> held;
        for (int i = 0; i < static_cast<int>(c.taken.size()); ++i) {
            if (c.taken[i] == 'h') {
                held.push_back(DownloadFileClaim::take(pathOf(i)));
                EXPECT_TRUE(held.back());
            }
            if (c.taken[i] == 'k') std::ofstream(pathOf(i), std::ios::binary) << "kept";
        }

        int asked = 0;
        DownloadState download;
        const bool made = makeDownloadFile(download, [&] { return nameOf(asked++); });

        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(made, c.used.has_value());
        EXPECT_EQ(static_cast<bool>(download.claim), made);
        if (c.used) {
            EXPECT_EQ(download.path, pathOf(*c.used));
            std::error_code missing;
            EXPECT_EQ(fs::file_size(download.path, missing), 0u);
        } else {
            EXPECT_TRUE(download.path.empty());
        }
        for (int i = 0; i < named; ++i) {
            SCOPED_TRACE(i);
            const char taken = i < static_cast<int>(c.taken.size()) ? c.taken[i] : ' ';
            const bool used = c.used == i;
            if (taken == 'k') {
                EXPECT_EQ(contents(pathOf(i)), "kept");
            } else {
                EXPECT_EQ(fs::exists(pathOf(i)), used);
            }
            // Of the names not held before, the one used is held now, and no other.
            if (taken != 'h') {
                EXPECT_EQ(static_cast<bool>(DownloadFileClaim::take(pathOf(i))), !used);
            }
        }
        for (int i = 0; i < named; ++i) std::remove(pathOf(i).c_str());
    }
}
