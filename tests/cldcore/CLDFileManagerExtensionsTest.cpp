/*
 * Exercises cld_atomicallyCopyItemAtURL on real files: the destination must end up holding the
 * whole new item or, on failure, the old item must survive. Sources sit directly under a temporary
 * root and destinations in its "out" directory, so listing "out" after a copy shows whether
 * scratch or backup items were left behind. Failures are staged by handing the copy a set of
 * rename operations that refuses the swap and counts the renames, which lets a test break one
 * chosen step.
 */
#include "CLDCore/Utility/CLDFileManagerExtensions.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class AtomicCopyTest : public testing::Test {
protected:
    // The process id and the test's name keep roots apart when tests run side by side. Clearing
    // the root first drops leftovers of an earlier run that had the same id and never reached
    // TearDown. "out" must exist here because entries() iterates over it.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("cldcore-copy-" + std::to_string(::getpid()) + "-" +
                                             testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    // An output stream does not create directories, so the parents are made first. The stream is a
    // temporary and closes at the end of its statement, which puts the text on disk before the
    // copy starts.
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // A file that cannot be opened reads as an empty string, just like an empty file, so a test
    // for absence has to use fs::exists instead.
    static std::string read(const fs::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    // Nothing but the expected entries is left in the destination's directory.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "out"))
            names.push_back(entry.path().filename());
        // Directory iteration has no defined order; sorting makes the list comparable with a
        // literal one.
        std::sort(names.begin(), names.end());
        return names;
    }

    // System operations, except that the swap is unsupported and the renames
    // whose (1-based) numbers are listed fail with EIO.
    CLDRenameOperations failing(std::vector<int> failingRenames) {
        CLDRenameOperations operations;
        // With the exchange refused, replacing an existing item takes up to three separate
        // renames, each of which can be made to fail.
        operations.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
        operations.rename = [this, failingRenames](const fs::path& from, const fs::path& to) {
            // The count is kept in the fixture and reached through this, so it goes on counting if
            // the callable is copied. A listed rename returns EIO without touching the disk,
            // leaving the files as the previous step left them.
            const int number = ++renames_;
            if (std::find(failingRenames.begin(), failingRenames.end(), number) != failingRenames.end())
                return EIO;
            return CLDRenameOperations::system().rename(from, to);
        };
        return operations;
    }

    fs::path root_;
    // Renames requested so far; must be zeroed before each new sequence, or the numbers given to
    // failing() no longer match the steps.
    int renames_ = 0;
};

TEST_F(AtomicCopyTest, CopiesIntoNewAndExistingDestinations) {
    write(root_ / "source.txt", "new content");
    const fs::path destination = root_ / "out" / "item.txt";
    platform::ErrorPtr error;
    EXPECT_TRUE(cld_atomicallyCopyItemAtURL(root_ / "source.txt", destination, std::nullopt, &error));
    EXPECT_EQ(read(destination), "new content");

    write(root_ / "source.txt", "newer content");
    EXPECT_TRUE(cld_atomicallyCopyItemAtURL(root_ / "source.txt", destination, "backup.txt", &error));
    EXPECT_EQ(read(destination), "newer content");
    EXPECT_FALSE(error);
    EXPECT_EQ(entries(), std::vector<std::string>{"item.txt"}); // no scratch or backup left
    EXPECT_EQ(read(root_ / "source.txt"), "newer content");     // the source stays
}

TEST_F(AtomicCopyTest, ReplacesADirectoryWhole) {
    write(root_ / "source" / "a", "A");
    write(root_ / "source" / "sub" / "b", "B");
    // "stale" exists in the old directory alone, so its absence after the copy tells a replacement
    // from a merge.
    write(root_ / "out" / "dir" / "stale", "old");
    EXPECT_TRUE(cld_atomicallyCopyItemAtURL(root_ / "source", root_ / "out" / "dir", std::nullopt, nullptr));
    EXPECT_EQ(read(root_ / "out" / "dir" / "sub" / "b"), "B");
    EXPECT_FALSE(fs::exists(root_ / "out" / "dir" / "stale"));
    EXPECT_EQ(entries(), std::vector<std::string>{"dir"});
}

TEST_F(AtomicCopyTest, MissingSourceFailsAndKeepsTheDestination) {
    write(root_ / "out" / "item.txt", "keep me");
    platform::ErrorPtr error;
    EXPECT_FALSE(cld_atomicallyCopyItemAtURL(root_ / "absent", root_ / "out" / "item.txt", "b", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_EQ(read(root_ / "out" / "item.txt"), "keep me");
    EXPECT_EQ(entries(), std::vector<std::string>{"item.txt"});
}

TEST_F(AtomicCopyTest, RenameSequenceWhereTheSwapIsUnsupported) {
    struct Case {
        const char* name;
        std::vector<int> failingRenames; // 1: old item to backup, 2: copy into place, 3: backup back
        bool succeeds;
        std::string destinationContent; // empty: no destination
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"all renames work", {}, true, "new", {"item.txt"}},
        {"backup fails", {1}, false, "old", {"item.txt"}},
        {"swap fails, restore works", {2}, false, "old", {"item.txt"}},
        // The old item cannot be put back: it stays under its backup name and
        // nothing is deleted.
        {"swap and restore fail", {2, 3}, false, "", {"backup.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case ends without item.txt and with backup.txt, so each case starts from a
        // fresh "out", which write() creates again.
        fs::remove_all(root_ / "out");
        write(root_ / "out" / "item.txt", "old");
        write(root_ / "source.txt", "new");
        renames_ = 0;
        platform::ErrorPtr error;
        testsupport::LogCapture capture;
        const bool succeeded = cld_atomicallyCopyItemAtURL(root_ / "source.txt", root_ / "out" / "item.txt",
                                                           "backup.txt", &error, failing(c.failingRenames));
        std::string log;
        for (const auto& message : capture.messages()) log += message + "\n";
        EXPECT_EQ(succeeded, c.succeeds);
        EXPECT_EQ(error == nullptr, c.succeeds);
        if (error) {
            EXPECT_EQ(error->code(), EIO);
        }
        // Absence is tested on its own because read() would return the same empty string for a
        // missing and for an empty file.
        if (c.destinationContent.empty())
            EXPECT_FALSE(fs::exists(root_ / "out" / "item.txt"));
        else
            EXPECT_EQ(read(root_ / "out" / "item.txt"), c.destinationContent);
        EXPECT_EQ(entries(), c.left);
        // Only the {2, 3} case lists two failures. Rename 1 moves "old" to backup.txt, rename 2
        // fails to bring in "new", and rename 3 fails to move the backup back, so backup.txt holds
        // the sole copy of the old content and the log has to report it.
        if (c.failingRenames.size() == 2) {
            EXPECT_EQ(read(root_ / "out" / "backup.txt"), "old");
            EXPECT_NE(log.find("Failed to move backupItemURL directory("), std::string::npos) << log;
        }
    }
}

} // namespace
