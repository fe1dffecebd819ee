#include "platform/http/SocketSet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::http_detail::SocketSet;

namespace {

// An epoll set and a socket pair whose first end the tests register; the
// kernel's own list of the set's descriptors is the judge.
class SocketSetTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(pollFd_, 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
    }
    void TearDown() override {
        for (const int fd : pair_)
            if (fd >= 0) ::close(fd);
        ::close(pollFd_);
    }

    // The descriptors the kernel holds in the set.
    std::set<int> inKernelSet() const {
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(pollFd_));
        std::set<int> fds;
        for (std::string word; info >> word;) {
            if (word == "tfd:") {
                int fd = -1;
                info >> fd;
                fds.insert(fd);
            }
        }
        return fds;
    }

    // What the kernel's set is armed for on the descriptor (0: not in the set).
    uint32_t armedFor(int fd) const {
        std::ifstream info("/proc/self/fdinfo/" + std::to_string(pollFd_));
        for (std::string word; info >> word;) {
            int found = -1;
            if (word != "tfd:" || !(info >> found) || found != fd) continue;
            std::string label;
            uint32_t events = 0;
            info >> label >> std::hex >> events;
            return events & (EPOLLIN | EPOLLOUT);
        }
        return 0;
    }

    // Makes the registered end readable and collects its event.
    epoll_event readyEvent() {
        EXPECT_EQ(::write(pair_[1], "x", 1), 1);
        epoll_event event{};
        EXPECT_EQ(::epoll_wait(pollFd_, &event, 1, 0), 1);
        char byte = 0;
        EXPECT_EQ(::read(pair_[0], &byte, 1), 1);
        return event;
    }

    const int pollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    int pair_[2] = {-1, -1};
    SocketSet sockets_{pollFd_};
};

TEST_F(SocketSetTest, AKeptConnectionClosedWhileUnwatchedLeavesNothingBehind) {
    const int socket = pair_[0];
    sockets_.opened(socket);
    sockets_.watch(socket, EPOLLIN);
    sockets_.unwatch(socket);
    // Kept for the next exchange: still in the set.
    EXPECT_TRUE(sockets_.isKept(socket));
    EXPECT_EQ(inKernelSet(), std::set<int>{socket});
    const epoll_event collected = readyEvent();

    // Taken out before the close, not by it: the number is never used again.
    sockets_.closing(socket);
    EXPECT_EQ(sockets_.size(), 0u);
    EXPECT_FALSE(sockets_.isKept(socket));
    EXPECT_TRUE(inKernelSet().empty());
    ::close(socket);
    pair_[0] = -1;

    // The number now names a file; an event collected before the close is dropped.
    const int file = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(sockets_.take(collected));
    EXPECT_TRUE(inKernelSet().empty());
    ::close(file);
}

TEST_F(SocketSetTest, AnEventOfAnEarlierRegistrationIsDroppedWhenTheNumberIsReused) {
    const int number = pair_[0];
    sockets_.opened(number);
    sockets_.watch(number, EPOLLIN);
    const epoll_event old = readyEvent();
    ASSERT_EQ(sockets_.take(old), number);

    // The connection closes and a new one gets the same number.
    sockets_.closing(number);
    int fresh[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fresh), 0);
    ASSERT_EQ(::dup3(fresh[0], number, O_CLOEXEC), number);
    ::close(fresh[0]);
    ::close(pair_[1]);
    pair_[1] = fresh[1];
    sockets_.opened(number);
    sockets_.watch(number, EPOLLIN);

    EXPECT_FALSE(sockets_.take(old));
    EXPECT_EQ(sockets_.take(readyEvent()), number);
}

// A kept connection watched again is armed for what is asked now, whether
// that is what it was armed for (no call is made) or something else.
TEST_F(SocketSetTest, AKeptConnectionWatchedAgainIsArmedForWhatIsAsked) {
    struct Case {
        uint32_t before;
        uint32_t after;
    };
    const int socket = pair_[0];
    sockets_.opened(socket);
    for (const Case& row : {Case{EPOLLIN, EPOLLIN}, Case{EPOLLIN, EPOLLIN | EPOLLOUT}, Case{EPOLLIN | EPOLLOUT, EPOLLIN},
                            Case{EPOLLOUT, EPOLLOUT}}) {
        SCOPED_TRACE(std::to_string(row.before) + " then " + std::to_string(row.after));
        sockets_.watch(socket, row.before);
        EXPECT_EQ(armedFor(socket), row.before);
        sockets_.unwatch(socket);
        ASSERT_TRUE(sockets_.isKept(socket));
        sockets_.watch(socket, row.after);
        EXPECT_FALSE(sockets_.isKept(socket));
        EXPECT_EQ(armedFor(socket), row.after);
    }
    // Armed as asked: its answer wakes the set.
    sockets_.watch(socket, EPOLLIN);
    EXPECT_EQ(sockets_.take(readyEvent()), socket);
    EXPECT_EQ(sockets_.counts().failedCalls, 0u);
}

TEST_F(SocketSetTest, OnlyKeptConnectionsStayInTheSetUnwatched) {
    struct Case {
        bool connection;
        bool staysInSet;
    };
    for (const Case& row : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(row.connection ? "connection socket" : "socket closed without notice");
        if (row.connection) sockets_.opened(pair_[0]);
        sockets_.watch(pair_[0], EPOLLIN | EPOLLOUT);
        EXPECT_EQ(inKernelSet().count(pair_[0]), 1u);
        sockets_.unwatch(pair_[0]);
        EXPECT_EQ(inKernelSet().count(pair_[0]), row.staysInSet ? 1u : 0u);
        EXPECT_EQ(sockets_.size(), row.staysInSet ? 1u : 0u);
        sockets_.closing(pair_[0]);
        EXPECT_TRUE(inKernelSet().empty());
    }
}

TEST_F(SocketSetTest, AKeptSocketThatBecomesReadyLeavesTheSetUntilWatchedAgain) {
    const int socket = pair_[0];
    sockets_.opened(socket);
    sockets_.watch(socket, EPOLLIN);
    sockets_.unwatch(socket);
    // An idle connection the server speaks on (or closes): nobody waits for
    // it, so it must not end every sleep.
    EXPECT_FALSE(sockets_.take(readyEvent()));
    EXPECT_TRUE(inKernelSet().empty());
    EXPECT_EQ(sockets_.size(), 0u);

    sockets_.watch(socket, EPOLLIN);
    EXPECT_EQ(inKernelSet(), std::set<int>{socket});
    EXPECT_EQ(sockets_.take(readyEvent()), socket);
}

TEST_F(SocketSetTest, ASocketClosedWithoutNoticeNeverLeavesAStaleRegistration) {
    // The transport closes a connection attempt it gives up without its close
    // callback. The kernel drops the socket from the set; the books must not
    // go on naming the number, or the next socket given it is changed
    // instead of added, and never watched.
    enum class Next { OpenedConnection, UnannouncedSocket, NothingBeforeUnwatch };
    struct Case {
        const char* name;
        bool connection;
        bool kept;
        Next next;
    };
    const Case cases[] = {
        {"watched connection, number reopened by the transport", true, false, Next::OpenedConnection},
        {"kept connection, number reopened by the transport", true, true, Next::OpenedConnection},
        {"watched connection, number taken by a socket the transport did not open", true, false, Next::UnannouncedSocket},
        {"kept connection, number taken by a socket the transport did not open", true, true, Next::UnannouncedSocket},
        {"other socket, number taken by a socket the transport did not open", false, false, Next::UnannouncedSocket},
        {"watched connection, unwatched after the close", true, false, Next::NothingBeforeUnwatch},
        {"other socket, unwatched after the close", false, false, Next::NothingBeforeUnwatch},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        int first[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, first), 0);
        const int number = first[0];
        if (row.connection) sockets_.opened(number);
        sockets_.watch(number, EPOLLIN);
        if (row.kept) sockets_.unwatch(number);
        ASSERT_EQ(inKernelSet().count(number), 1u);
        const auto before = sockets_.counts();

        ::close(first[0]); // without a word to the set
        ::close(first[1]);
        EXPECT_EQ(inKernelSet().count(number), 0u);
        if (row.next == Next::NothingBeforeUnwatch) {
            sockets_.unwatch(number);
        } else {
            int fresh[2];
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fresh), 0);
            // The lowest free number: most often the closed one's already.
            if (fresh[0] != number) {
                ASSERT_EQ(::dup3(fresh[0], number, O_CLOEXEC), number);
                ::close(fresh[0]);
            }
            if (row.next == Next::OpenedConnection) sockets_.opened(number);
            sockets_.watch(number, EPOLLIN);
            // The new socket is watched: its readiness comes through.
            EXPECT_EQ(inKernelSet().count(number), 1u);
            ASSERT_EQ(::write(fresh[1], "x", 1), 1);
            epoll_event event{};
            ASSERT_EQ(::epoll_wait(pollFd_, &event, 1, 0), 1);
            EXPECT_EQ(sockets_.take(event), number);
            sockets_.closing(number);
            ::close(number);
            ::close(fresh[1]);
        }
        const auto after = sockets_.counts();
        EXPECT_EQ(after.failedCalls, before.failedCalls);
        EXPECT_EQ(after.closedSilently, before.closedSilently + 1);
        EXPECT_EQ(after.registered, 0u);
        EXPECT_EQ(sockets_.size(), 0u);
        EXPECT_TRUE(inKernelSet().empty());
    }
}

TEST_F(SocketSetTest, AFailedCallIsCounted) {
    // The count the engine's tests read must see a failure when there is one:
    // a number that names nothing cannot be watched.
    int spare[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, spare), 0);
    ::close(spare[0]);
    ::close(spare[1]);
    sockets_.watch(spare[0], EPOLLIN);
    EXPECT_EQ(sockets_.counts().failedCalls, 1u);
    EXPECT_EQ(sockets_.size(), 0u);
}

} // namespace
