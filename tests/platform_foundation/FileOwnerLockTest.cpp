// The one-owner lock: what stands at the lock's path that is no lock file is
// refused (never followed, never waited on) and named with what to do; and a
// refused start is told the process that holds the lock, not a number an
// earlier owner left in the file.

#include "platform/foundation/FileOwnerLock.h"
#include "TempDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::FileOwnerLock;

namespace {

struct OddThing {
    const char* what;
    std::function<void(const std::string& path)> make;
};

void makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(FileOwnerLockTest, AnythingButAPlainFileAtThePathIsRefusedNamedAndLeftAsItIs) {
    const std::vector<OddThing> things = {
        {"a directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
        {"a symbolic link", [](const std::string& path) { std::filesystem::create_symlink(path + ".target", path); }},
        {"a symbolic link", [](const std::string& path) { std::filesystem::create_symlink("/dev/null", path); }},
        // No reader or writer will ever come: opening it must not wait for one.
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0444), 0); }},
        {"a socket", makeSocket},
    };
    for (const OddThing& thing : things) {
        testsupport::TempDirectory directory;
        const std::string path = directory.file("app.lock");
        thing.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(path.c_str(), &before), 0);
        const FileOwnerLock::Result result = FileOwnerLock::acquire(path);
        SCOPED_TRACE(thing.what);
        EXPECT_EQ(result.outcome, FileOwnerLock::Outcome::Refused);
        EXPECT_FALSE(result.lock);
        EXPECT_NE(result.reason.find(path + " is " + thing.what + ", not a lock file"), std::string::npos) << result.reason;
        EXPECT_NE(result.reason.find("remove it"), std::string::npos) << result.reason;
        struct stat after {};
        ASSERT_EQ(::lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_FALSE(std::filesystem::exists(path + ".target"));
    }
}

TEST(FileOwnerLockTest, APlainFileIsOwnedAndTheRefusedAreToldItsLiveHolder) {
    testsupport::TempDirectory directory;
    const std::string path = directory.file("app.lock");
    // A number an owner long gone wrote, which this owner does not write over.
    testsupport::writeFileText(path, "999999\n");
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const FileOwnerLock::Result held = FileOwnerLock::acquire(path, false);
        const char owned = held.outcome == FileOwnerLock::Outcome::Owned ? 'y' : 'n';
        (void)!::write(ready[1], &owned, 1);
        char ignored;
        (void)!::read(done[0], &ignored, 1);
        ::_exit(0);
    }
    char owned = 0;
    ASSERT_EQ(::read(ready[0], &owned, 1), 1);
    EXPECT_EQ(owned, 'y');
    const FileOwnerLock::Result refused = FileOwnerLock::acquire(path);
    EXPECT_EQ(refused.outcome, FileOwnerLock::Outcome::HeldElsewhere);
    EXPECT_EQ(refused.holder, holder);
    EXPECT_EQ(refused.reason, "in use by process " + std::to_string(holder));
    (void)!::write(done[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    // Its holder gone, the lock is this process's, and the file names it.
    const FileOwnerLock::Result taken = FileOwnerLock::acquire(path);
    EXPECT_EQ(taken.outcome, FileOwnerLock::Outcome::Owned);
    EXPECT_EQ(testsupport::readFileText(path), std::to_string(::getpid()) + "\n");
}

} // namespace
