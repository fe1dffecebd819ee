// The SDK on a real small disk that fills up: a tmpfs of a few hundred
// kilobytes, mounted in a private mount namespace of a child process (the
// crash tests' helper, tests/analytics/crash_helper.cpp), sending to the
// collector on 127.0.0.1. Skipped, saying why, where the machine does not let
// a test make such a namespace.

#include "analytics/Collector.h"
#include "analytics/DispatcherFixture.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace {

class ANLSmallDiskTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string probe = "unshare -rm sh -c 'mount -t tmpfs -o size=64k tmpfs " + mountPoint_.path() + "' 2>&1";
        std::string why;
        if (FILE* pipe = ::popen(probe.c_str(), "r")) {
            char buffer[512];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) why.append(buffer, n);
            if (::pclose(pipe) == 0) return;
        }
        GTEST_SKIP() << "a private mount namespace with a tmpfs cannot be made here (unshare -rm): " << why;
    }

    // The helper's answer lines ("NAME value") from a run on a tmpfs of `kilobytes`; its log in log_.
    std::map<std::string, std::string> run(int kilobytes, const std::string& mode, int hits) {
        const char* binary = std::getenv("WT_BINARY_DIR");
        const std::string helper = std::string(binary ? binary : ".") + "/tests/analytics/anl-crash-helper";
        const std::string home = mountPoint_.path() + "/home";
        const std::string logFile = logs_.file("helper.log");
        const std::string command = "unshare -rm sh -c 'mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs " +
                                    mountPoint_.path() + " && mkdir " + home + " && exec " + helper + " " + mode + " " +
                                    home + " " + collector.base() + " " + std::to_string(hits) + "' 2>" + logFile;
        std::map<std::string, std::string> answers;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char line[4096];
            while (std::fgets(line, sizeof line, pipe)) {
                std::string text(line);
                if (!text.empty() && text.back() == '\n') text.pop_back();
                const size_t space = text.find(' ');
                answers[text.substr(0, space)] = space == std::string::npos ? "" : text.substr(space + 1);
            }
            answers["EXIT"] = std::to_string(::pclose(pipe));
        }
        std::ifstream log(logFile);
        std::stringstream text;
        text << log.rdbuf();
        log_ = text.str();
        return answers;
    }

    // Lines of the log holding `text` (and `alsoText`, when given).
    int logLines(const std::string& text, const std::string& alsoText = {}) const {
        int count = 0;
        std::istringstream lines(log_);
        for (std::string line; std::getline(lines, line);) {
            count += line.find(text) != std::string::npos && line.find(alsoText) != std::string::npos;
        }
        return count;
    }

    // How often the collector received each "ea" value.
    std::map<std::string, int> received() const {
        std::map<std::string, int> out;
        for (const Collector::Hit& hit : collector.hits()) ++out[Collector::value(hit, "ea")];
        return out;
    }

    static std::map<std::string, int> each(const std::string& label, int hits) {
        std::map<std::string, int> out;
        for (int i = 0; i < hits; ++i) out[label + std::to_string(i)] = 1;
        return out;
    }

    Collector collector;
    ScratchDirectory mountPoint_;
    ScratchDirectory logs_;
    std::string log_;
};

// 300 KB: the SDK's own files fill the disk before the first hit is stored.
// Every hit still goes out once, from memory; each store says its trouble in
// one line, nothing else is logged as an error, and nothing is counted lost.
TEST_F(ANLSmallDiskTest, AFullDiskFromTheFirstStartSendsEveryHitOnceAndSaysSoOnce) {
    std::map<std::string, std::string> answers = run(300, "burst", 300);
    EXPECT_EQ(answers["EXIT"], "0") << log_;
    EXPECT_EQ(answers["LEFT"], "0") << log_;
    EXPECT_EQ(received(), each("burst", 300));
    // The trouble is said once; a retry the disk lets through (it can come
    // while the hits go out, when they take longer than the first retry's
    // wait) ends it with one line more, never with a second start.
    EXPECT_EQ(logLines("Hit store in ", "cannot be written"), 1) << log_;
    EXPECT_LE(logLines("Hit store in ", "can be written again"), 1) << log_;
    EXPECT_LE(logLines("cannot be written"), 2) << log_;
    EXPECT_EQ(logLines("ERROR: "), 0) << log_;
    EXPECT_EQ(logLines("are lost"), 0) << log_;
}

// Stores closed cleanly, then the disk fills up: opened again, they still
// read and send every hit they held (their log and its index were kept), with
// no disk I/O error; the deletions the disk refuses are marked instead.
TEST_F(ANLSmallDiskTest, StoresClosedCleanlyOpenOnAFullDiskAndSendWhatTheyHeld) {
    for (int kilobytes : {1024, 2048}) {
        std::map<std::string, std::string> answers = run(kilobytes, "reopen", 300);
        EXPECT_EQ(answers["STORED"], "300") << kilobytes;
        EXPECT_EQ(answers["CLOSED"], "1") << kilobytes;
        for (const char* kept : {"analytics-v3.sql-wal", "analytics-v3.sql-shm", "analytics-aux-v4.sql-wal", "analytics-aux-v4.sql-shm"}) {
            EXPECT_NE(answers["FILES"].find(kept), std::string::npos) << kilobytes << ": " << answers["FILES"];
        }
        EXPECT_EQ(answers["FULL"], "1") << kilobytes;
        EXPECT_EQ(answers["LEFT"], "0") << kilobytes << "\n" << log_;
        EXPECT_EQ(answers["EXIT"], "0") << kilobytes;
        EXPECT_EQ(logLines("disk I/O error"), 0) << log_;
        EXPECT_EQ(logLines("ERROR: "), 0) << log_;
        EXPECT_LE(logLines("cannot be written"), 2) << log_;
    }
    std::map<std::string, int> twice;
    for (int i = 0; i < 300; ++i) twice["reopen" + std::to_string(i)] = 2;
    EXPECT_EQ(received(), twice);
}

} // namespace
