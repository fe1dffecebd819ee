/*
 * Exercises FileManager on real files in temporary directories: creating, listing, moving,
 * copying, atomic writes and replacement, also across file systems. Further tests cover the
 * standard directories derived from environment variables, and the permissions given to new
 * directories and database files. Umask and the home variable belong to the whole process, so the
 * tests that change them put them back.
 */
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/PrivateDatabaseFile.h"

#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

TEST(FileManager, CreatesListsAndDescribes) {
    testsupport::TempDirectory dir;
    const std::string nested = dir.file("a/b/c");
    ErrorPtr error;
    // Without the flag for intermediate directories a missing parent is an error: "a/b" does not
    // exist yet, hence ENOENT.
    EXPECT_FALSE(FileManager::createDirectory(nested, false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_TRUE(FileManager::createDirectory(nested, true));
    EXPECT_TRUE(FileManager::createDirectory(nested, true)); // already there: fine
    bool isDirectory = false;
    EXPECT_TRUE(FileManager::fileExists(nested, &isDirectory));
    EXPECT_TRUE(isDirectory);

    ASSERT_TRUE(FileManager::writeAtomically(dir.file("a/file.bin"), Data(10000, 7)));
    testsupport::writeFileText(dir.file("a/.hidden"), "x");
    // The flag leaves out names that begin with a dot. Both listings are expected in sorted order.
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.file("a"), true),
              (std::vector<std::string>{"b", "file.bin"}));
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.file("a")),
              (std::vector<std::string>{".hidden", "b", "file.bin"}));
    // A directory that cannot be read gives no list at all, which is different from an empty one.
    EXPECT_FALSE(FileManager::contentsOfDirectory(dir.file("missing")));

    auto attributes = FileManager::attributes(dir.file("a/file.bin"));
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->size, 10000u);
    EXPECT_GE(attributes->allocatedSize, 10000u); // whole blocks
    EXPECT_EQ(attributes->allocatedSize % 512, 0u);
    EXPECT_FALSE(attributes->isDirectory);
    EXPECT_EQ(attributes->permissions, 0600u); // the owner's alone unless asked otherwise

    // The half second shows that the fraction survives; a time kept in whole seconds would lose
    // it. A double holds .5 exactly.
    ASSERT_TRUE(FileManager::setModificationDate(dir.file("a/file.bin"), Date::fromUnixTime(1e9 + 0.5)));
    EXPECT_DOUBLE_EQ(
        FileManager::attributes(dir.file("a/file.bin"))->modificationDate.timeIntervalSince1970(), 1e9 + 0.5);
}

TEST(FileManager, MovesCopiesAndRemovesWithoutOverwriting) {
    testsupport::TempDirectory dir;
    testsupport::writeFileText(dir.file("one"), "1");
    testsupport::writeFileText(dir.file("two"), "2");
    ErrorPtr error;
    // A plain rename would silently replace "two". The move must fail with EEXIST and leave both
    // files as they were, which is why "one" can still be moved below.
    EXPECT_FALSE(FileManager::moveItem(dir.file("one"), dir.file("two"), &error));
    EXPECT_EQ(error->code(), EEXIST);
    EXPECT_EQ(testsupport::readFileText(dir.file("two")), "2");
    EXPECT_FALSE(FileManager::copyItem(dir.file("one"), dir.file("two")));
    EXPECT_TRUE(FileManager::moveItem(dir.file("one"), dir.file("three")));
    EXPECT_FALSE(FileManager::fileExists(dir.file("one")));
    EXPECT_EQ(testsupport::readFileText(dir.file("three")), "1");

    FileManager::createDirectory(dir.file("tree/sub"), true);
    testsupport::writeFileText(dir.file("tree/sub/leaf"), "leaf");
    // Copying a directory takes its whole tree along, and removing one does too.
    EXPECT_TRUE(FileManager::copyItem(dir.file("tree"), dir.file("copy")));
    EXPECT_EQ(testsupport::readFileText(dir.file("copy/sub/leaf")), "leaf");
    EXPECT_TRUE(FileManager::removeItem(dir.file("tree")));
    EXPECT_FALSE(FileManager::fileExists(dir.file("tree")));
    // Clears the error of the earlier move, so that the code checked next can only come from this
    // removal.
    error.reset();
    EXPECT_FALSE(FileManager::removeItem(dir.file("tree"), &error));
    EXPECT_EQ(error->code(), ENOENT);
    EXPECT_FALSE(FileManager::moveItem(dir.file("nothing"), dir.file("x")));
}

TEST(FileManager, AtomicWriteAndReplace) {
    testsupport::TempDirectory dir;
    const std::string target = dir.file("state");
    ASSERT_TRUE(FileManager::writeAtomically(target, dataFromString("old")));
    ASSERT_TRUE(FileManager::writeAtomically(target, dataFromString("new")));
    EXPECT_EQ(FileManager::contents(target), dataFromString("new"));
    // The listing includes hidden names, so a temporary file left by either write would show here.
    EXPECT_EQ(FileManager::contentsOfDirectory(dir.path()),
              (std::vector<std::string>{"state"})); // no leftovers
    ErrorPtr error;
    EXPECT_FALSE(FileManager::writeAtomically(dir.file("missing/state"), Data{}, &error));
    EXPECT_TRUE(error);

    // A place to prepare the new content before it is swapped in. It is removed at the end of the
    // test by hand.
    auto scratch = FileManager::itemReplacementDirectory(target);
    ASSERT_TRUE(scratch);
    ASSERT_TRUE(FileManager::writeAtomically(*scratch + "/next", dataFromString("replacement")));
    // The backup name is a bare file name and lands beside the target. It receives the content
    // that was replaced, here "new".
    ASSERT_TRUE(FileManager::replaceItem(target, *scratch + "/next", "state.backup"));
    EXPECT_EQ(FileManager::contents(target), dataFromString("replacement"));
    EXPECT_EQ(FileManager::contents(dir.file("state.backup")), dataFromString("new"));
    ASSERT_TRUE(FileManager::writeAtomically(*scratch + "/again", dataFromString("third")));
    ASSERT_TRUE(FileManager::replaceItem(target, *scratch + "/again"));
    EXPECT_EQ(FileManager::contents(target), dataFromString("third"));
    // The replacement is moved, not copied: its old path is empty afterwards.
    EXPECT_FALSE(FileManager::fileExists(*scratch + "/again"));
    // A missing replacement changes nothing.
    EXPECT_FALSE(FileManager::replaceItem(target, *scratch + "/gone"));
    EXPECT_EQ(FileManager::contents(target), dataFromString("third"));
    FileManager::removeItem(*scratch);
}

// A replacement on another file system (a memory file system here) takes
// the original's place as one on the same one does: where nothing was, in
// place of a file, and with the original kept under a backup name.
TEST(FileManager, ReplacesAnItemFromAnotherFileSystem) {
    testsupport::TempDirectory dir;
    struct stat there {}, here {};
    // Differing device numbers mean different file systems, between which rename(2) cannot move a
    // file. With equal numbers the test would only repeat the ordinary case, so it is skipped.
    if (::stat("/dev/shm", &there) != 0 || ::stat(dir.path().c_str(), &here) != 0 || there.st_dev == here.st_dev) {
        GTEST_SKIP() << "no second file system beside the temporary directory";
    }
    const std::string target = dir.file("state");
    // The process number keeps test runs going on at the same time from sharing this file.
    const std::string elsewhere = "/dev/shm/file-manager-replacement-" + std::to_string(::getpid());
    struct Case {
        const char* name;
        // Empty means that no backup is asked for.
        const char* backup;
        const char* backedUp; // what the backup holds afterwards; null: none
    };
    // The order matters, as each case builds on the one before. The first writes "1" where nothing
    // was, the second puts "2" in its place, and the third puts "3" there, so the backup must hold
    // "2".
    const Case cases[] = {{"where nothing was", "", nullptr}, {"in place of a file", "", nullptr}, {"with a backup", "state.backup", "2"}};
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string next = std::to_string(++step);
        ASSERT_TRUE(FileManager::writeAtomically(elsewhere, dataFromString(next)));
        ErrorPtr error;
        ASSERT_TRUE(FileManager::replaceItem(target, elsewhere, c.backup, &error)) << error->description();
        EXPECT_EQ(FileManager::contents(target), dataFromString(next));
        EXPECT_FALSE(FileManager::fileExists(elsewhere));
        if (c.backedUp) {
            EXPECT_EQ(FileManager::contents(dir.file(c.backup)), dataFromString(c.backedUp));
        }
    }
    // Hidden names are listed too, so a staged copy with a leading dot would not go unnoticed.
    std::vector<std::string> left = *FileManager::contentsOfDirectory(dir.path(), false);
    EXPECT_EQ(left, (std::vector<std::string>{"state", "state.backup"})) << "no staged copy is left";
}

TEST(Directories, LiveUnderTheConfiguredHome) {
    testsupport::TempDirectory dir;
    const char* previous = std::getenv(Directories::kHomeVariable);
    // Copied at once, because the pointer from getenv may no longer be good after setenv.
    const std::string saved = previous ? previous : "";
    // The slash at the end must be dropped, or the paths below would contain two in a row.
    setenv(Directories::kHomeVariable, (dir.path() + "/home/").c_str(), 1);
    EXPECT_EQ(Directories::home(), dir.path() + "/home");
    EXPECT_EQ(Directories::documents(), dir.path() + "/home/Documents");
    EXPECT_EQ(Directories::caches(), dir.path() + "/home/Library/Caches");
    EXPECT_EQ(Directories::preferences(), dir.path() + "/home/Library/Preferences");
    EXPECT_EQ(Directories::temporary(), dir.path() + "/home/tmp");
    // Nothing in this test creates these directories, so asking for a path must itself have made
    // it.
    for (const auto& path : {Directories::documents(), Directories::caches(), Directories::temporary()}) {
        bool isDirectory = false;
        EXPECT_TRUE(FileManager::fileExists(path, &isDirectory) && isDirectory) << path;
    }
    unsetenv(Directories::kHomeVariable);
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // Without the home variable the location falls back to a directory of the application's own
    // under XDG_DATA_HOME.
    EXPECT_EQ(Directories::home(), dir.path() + "/walkie-talkie");
    unsetenv("XDG_DATA_HOME");
    if (previous)
        setenv(Directories::kHomeVariable, saved.c_str(), 1);
}

namespace {

unsigned modeOf(const std::string& path) {
    // Yields the permission bits, or 01000000 if the path cannot be read. That value lies outside
    // the 07777 mask, so a missing file cannot pass for one with mode 0.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? unsigned(info.st_mode & 07777) : 01000000;
}

// Runs with a known umask and puts the old one back.
struct Umask {
    // umask returns the mask it replaces, so one call both sets the new one and saves the old.
    explicit Umask(mode_t mask) : previous(::umask(mask)) {}
    ~Umask() { ::umask(previous); }
    mode_t previous;
};

} // namespace

TEST(FileManager, EveryDirectoryMadeOnTheWayGetsThePermissionsAskedFor) {
    // Fixed so that the expected modes do not depend on the caller's shell. 022 takes write
    // permission from group and others: 0777 becomes 0755, while 0700 and 0750 pass unchanged.
    const Umask umask(022);
    struct Case {
        unsigned asked;
        unsigned expected;
    } cases[] = {{0700, 0700}, {0750, 0750}, {0777, 0755}};
    for (const Case& c : cases) {
        // A new root for each case, since directories that already exist would keep the mode of
        // the case before.
        testsupport::TempDirectory dir;
        ASSERT_TRUE(FileManager::createDirectory(dir.file("home/Library/Caches"), true, nullptr, c.asked));
        for (const char* made : {"home", "home/Library", "home/Library/Caches"})
            EXPECT_EQ(modeOf(dir.file(made)), c.expected) << made << " asked " << std::oct << c.asked;
    }
    // By default only the owner may enter; a directory that was there keeps its mode.
    testsupport::TempDirectory dir;
    // Made with mkdir directly and open to others, so that a change by createDirectory to a
    // directory it only passes through would show.
    ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0755), 0);
    ASSERT_TRUE(FileManager::createDirectory(dir.file("shared/own/deeper"), true));
    EXPECT_EQ(modeOf(dir.file("shared")), 0755u);
    EXPECT_EQ(modeOf(dir.file("shared/own")), 0700u);
    EXPECT_EQ(modeOf(dir.file("shared/own/deeper")), 0700u);
}

TEST(FileManager, ADatabaseFileAndItsSideFilesArePreparedForTheOwnerAlone) {
    const Umask umask(022);
    testsupport::TempDirectory dir;
    const std::string fresh = dir.file("fresh.sql");
    const std::string old = dir.file("old.sql");
    for (const std::string& file : {old, old + "-wal", old + "-shm", old + "-journal"}) {
        // Under this umask the files really start out as 0644, so the 0600 expected later must
        // come from the call being tested.
        const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The file does not exist yet; the call must create it, as its mode is checked below.
    EXPECT_TRUE(preparePrivateDatabaseFile(fresh));
    EXPECT_TRUE(preparePrivateDatabaseFile(old));
    struct Case {
        std::string file;
        unsigned mode;
    } cases[] = {
        {fresh, 0600}, {old, 0600}, {old + "-wal", 0600}, {old + "-shm", 0600}, {old + "-journal", 0600},
    };
    for (const Case& c : cases) EXPECT_EQ(modeOf(c.file), c.mode) << c.file;
    // Side files are tightened where they exist but not created.
    EXPECT_FALSE(FileManager::fileExists(fresh + "-wal"));
    // Names that are no file of their own are left alone.
    for (const char* name : {"", ":memory:", "file:memdb?mode=memory"}) EXPECT_TRUE(preparePrivateDatabaseFile(name));
    // Directories missing on the way to the file are a failure, reported by the result.
    EXPECT_FALSE(preparePrivateDatabaseFile(dir.file("missing/dir/x.sql")));
}
