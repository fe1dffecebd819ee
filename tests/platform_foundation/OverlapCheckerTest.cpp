// An object read by several threads at once but never written while another
// thread is inside: overlapping reads pass, a write meeting anyone else, or a
// read meeting another thread's write, aborts naming the object, the method
// and both threads. Each overlap is held open on a gate, so every row is
// decided by the order the test sets, not by timing.
#include "platform/foundation/OverlapChecker.h"

#include "support/OtherThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <pthread.h>
#include <thread>

namespace {

using Inside = std::function<void()>;

class Board {
public:
    void read(const Inside& inside = [] {}) const {
        WT_READING(use_, "Board");
        inside();
    }
    void write(const Inside& inside = [] {}) {
        WT_WRITING(use_, "Board");
        inside();
    }

private:
    WT_OVERLAP_CHECKER(use_);
};

enum class Use { Read, Write };

void use(
    Board& board, Use how, const Inside& inside = [] {}) {
    how == Use::Read ? board.read(inside) : board.write(inside);
}

// A thread named `name` inside the board (reading or writing) until this
// object goes.
class HeldInside {
public:
    HeldInside(const char* name, Board& board, Use how)
        : thread_([this, name, &board, how] {
              pthread_setname_np(pthread_self(), name);
              use(board, how, [this] {
                  entered_.count_down();
                  released_.wait();
              });
          }) {
        entered_.wait();
    }
    ~HeldInside() {
        released_.count_down();
        thread_.join();
    }

private:
    std::latch entered_{1};
    std::latch released_{1};
    std::thread thread_;
};

} // namespace

#if WT_SEQUENCE_CHECKS

TEST(OverlapCheckerDeathTest, AnyUseOverlappingAnotherThreadsWriteAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* caller = "called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but Board is in use on "
                         "thread 'holder' \\(tid [0-9]+\\)";
    struct Row {
        Use held;
        Use second;
        const char* method;
    };
    for (const Row& row : {Row{Use::Write, Use::Read, "read"}, Row{Use::Write, Use::Write, "write"},
                           Row{Use::Read, Use::Write, "write"}}) {
        SCOPED_TRACE(row.method);
        Board board;
        HeldInside holder("holder", board, row.held);
        EXPECT_DEATH(use(board, row.second), std::string("Board::") + row.method + " " + caller);
    }
}

TEST(OverlapCheckerDeathTest, AWriteInsideItsOwnThreadsReadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Board board;
    EXPECT_DEATH(
        board.read([&] { board.write(); }),
        "Board::write called on thread '[^']+' \\(tid [0-9]+, the main thread\\) but Board is in use on "
        "thread '[^']+' \\(tid [0-9]+, the main thread\\)");
}

TEST(OverlapCheckerDeathTest, TheWriterStaysInsideUntilItsOutermostCallLeaves) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Board board;
    // Three calls deep, then back out to one: the outermost write is still
    // running when the other thread comes.
    board.write([&] {
        board.read([&] { board.write(); });
        EXPECT_DEATH(testing_support::callFromThread("second", [&] { board.read(); }),
                     "Board::read called on thread 'second' \\(tid [0-9]+\\) but Board is in use on thread "
                     "'[^']+' \\(tid [0-9]+, the main thread\\)");
    });
}

#endif

TEST(OverlapChecker, ReadsShareAndUsesThatFollowEachOtherPass) {
    Board board;
    {
        HeldInside reader("reader", board, Use::Read);
        board.read(); // two readers at once
        testing_support::callFromThread("third reader", [&] { board.read(); });
    }
    board.write([&] { board.read([&] { board.write(); }); }); // a write calling into its own object
    testing_support::callFromThread("next writer", [&] { board.write(); }); // every call above has left
    {
        HeldInside writer("writer", board, Use::Write);
        Board copy = board; // a new object: no one is inside it
        copy.write();
    }
    board.read();
#if !WT_SEQUENCE_CHECKS
    static_assert(sizeof(Board) == 1, "release builds carry no checker");
#endif
}
