#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Directories.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include "TempDirectory.h"
#include "support/ReenteringSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

TEST(UserDefaults, SurviveARestartOfTheProcess) {
    testsupport::TempDirectory dir;
    const std::string path = dir.file("defaults.plist");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UserDefaults defaults(path);
        defaults.set("lang_key", "fr");
        defaults.set("usesCount", 3);
        defaults.set("ratio", 0.25);
        defaults.set("declined", true);
        defaults.set("history", Value::makeArray({Date::fromUnixTime(1e9), Data{1, 2}}));
        _exit(defaults.synchronize() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    UserDefaults restarted(path);
    EXPECT_EQ(restarted.string("lang_key"), "fr");
    EXPECT_EQ(restarted.integer("usesCount"), 3);
    EXPECT_DOUBLE_EQ(restarted.real("ratio"), 0.25);
    EXPECT_TRUE(restarted.boolean("declined"));
    EXPECT_TRUE(restarted.object("declined").isBool());
    EXPECT_EQ(restarted.object("history"), Value::makeArray({Date::fromUnixTime(1e9), Data{1, 2}}));
    EXPECT_TRUE(restarted.object("missing").isNil());
}

TEST(UserDefaults, StandardDefaultsAreWrittenAtExit) {
    testsupport::TempDirectory dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(Directories::kHomeVariable, dir.path().c_str(), 1);
        UserDefaults::standard().set("lang_key", "de"); // no synchronize: the exit writes it
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(UserDefaults(dir.path() + "/Library/Preferences/defaults.plist").string("lang_key"), "de");
}

TEST(UserDefaults, RegisteredDefaultsRemovalAndCopies) {
    testsupport::TempDirectory dir;
    UserDefaults defaults(dir.file("d.plist"));
    defaults.registerDefaults(Value::makeDictionary({{"daysUntilPrompt", -1}, {"list", Value::makeArray()}}));
    EXPECT_EQ(defaults.integer("daysUntilPrompt"), -1);
    defaults.set("daysUntilPrompt", 2);
    EXPECT_EQ(defaults.integer("daysUntilPrompt"), 2);
    defaults.remove("daysUntilPrompt");
    EXPECT_EQ(defaults.integer("daysUntilPrompt"), -1);
    defaults.object("list").append(1); // a copy: the stored list is unchanged
    EXPECT_EQ(defaults.object("list").count(), 0u);
    EXPECT_EQ(defaults.dictionaryRepresentation()["daysUntilPrompt"], Value(-1));
    EXPECT_THROW(defaults.set("bad", Value::null()), Exception);
    EXPECT_THROW(defaults.set("bad", Value::makeDictionary({{1, 2}})), Exception);
    ASSERT_TRUE(defaults.synchronize());
    // Registered values are not written.
    EXPECT_TRUE(UserDefaults(dir.file("d.plist")).object("daysUntilPrompt").isNil());
}

TEST(UserDefaults, ACorruptFileIsKeptAside) {
    testsupport::TempDirectory dir;
    const std::string path = dir.file("d.plist");
    testsupport::writeFileText(path, "<plist><dict><key>x</key>");
    std::vector<std::string> lines;
    Log::setSink([&](const std::string& line) { lines.push_back(line); });
    UserDefaults defaults(path);
    Log::setSink(nullptr);
    EXPECT_TRUE(defaults.object("x").isNil());
    EXPECT_EQ(testsupport::readFileText(path + ".corrupt"), "<plist><dict><key>x</key>");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot read"), std::string::npos);
}

// A failure is logged with the defaults' lock let go: the log's sink may
// read the defaults.
TEST(UserDefaults, FailuresAreLoggedWithTheLockLetGo) {
    struct Row {
        const char* expected;
        bool dirty;          // a change is pending, so synchronize writes
        bool synchronizes;   // what synchronize returns
    };
    const Row rows[] = {
        {"cannot read", false, true},
        {"cannot write", true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        testsupport::TempDirectory dir;
        const std::string path = dir.file("d.plist");
        UserDefaults defaults(path);
        if (row.dirty) {
            defaults.set("x", 1);
            FileManager::createDirectory(path, true); // the file's name is taken by a directory
        } else {
            testsupport::writeFileText(path, "<plist><dict><key>x</key>");
        }
        testing_support::ReenteringSink sink(row.expected, [&] { defaults.object("x"); });
        EXPECT_EQ(defaults.synchronize(), row.synchronizes);
        EXPECT_TRUE(sink.logged());
        EXPECT_TRUE(sink.reentered()) << "the line was logged with the defaults' lock held";
    }
}

TEST(UserDefaults, ConcurrentUse) {
    testsupport::TempDirectory dir;
    UserDefaults defaults(dir.file("d.plist"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                defaults.set("key" + std::to_string(t), i);
                defaults.integer("key" + std::to_string((t + 1) % 4));
                if (i % 10 == 0)
                    defaults.synchronize();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults reread(dir.file("d.plist"));
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reread.integer("key" + std::to_string(t)), 49);
}

// Two processes keeping defaults in one file, each writing after every
// change: every key of each survives (none lost to the other's whole-file
// write), a key one removes stays removed, and the file is whole.
TEST(UserDefaults, TwoProcessesWritingOneFileLoseNoKey) {
    testsupport::TempDirectory dir;
    const std::string path = dir.file("defaults.plist");
    constexpr int kKeys = 60;
    std::vector<pid_t> children;
    for (const char* prefix : {"first", "second"}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            UserDefaults defaults(path);
            bool written = true;
            for (int i = 0; i < kKeys; ++i) {
                defaults.set(prefix + std::to_string(i), i);
                written = defaults.synchronize() && written;
            }
            defaults.remove(std::string(prefix) + "0");
            written = defaults.synchronize() && written;
            _exit(written ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    UserDefaults merged(path);
    for (const char* prefix : {"first", "second"}) {
        EXPECT_TRUE(merged.object(std::string(prefix) + "0").isNil()) << prefix;
        for (int i = 1; i < kKeys; ++i)
            EXPECT_EQ(merged.integer(prefix + std::to_string(i)), i) << prefix << i;
    }
    EXPECT_EQ(merged.dictionaryRepresentation().count(), size_t(2 * (kKeys - 1)));
}
