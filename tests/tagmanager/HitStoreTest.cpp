// The tag manager's hit store "TM.sql": order, failure bookkeeping, the
// 120 s, 30-day and count rules on the virtual clock, the upgrade of a file of
// the previous model, a damaged file, and the table read with sqlite3.

#include "TagManagerTestSupport.h"

#include "TagManager/Delivery/TAGDataProvider.h"
#include "TagManager/Delivery/TAGDispatchUtil.h"
#include "TagManager/Delivery/TAGModel.h"
#include "platform/foundation/Clock.h"
#include "platform/store/ObjectContext.h"
#include "platform/store/PersistentStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using platform::Value;

class HitStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::useVirtual(1'700'000'000.0);
        directory_ = tagtest::scratchDirectory(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        platform::Clock::useReal();
        std::filesystem::remove_all(directory_);
    }
    std::string path() const { return directory_ + "/TM.sql"; }
    static void advance(double seconds) { platform::Clock::advance(int64_t(seconds * 1e9)); }

    static std::optional<TAGHitList> fetch(TAGDataProvider& store, bool notRecent, uint32_t limit = 0) {
        std::promise<std::optional<TAGHitList>> done;
        auto completion = [&](std::optional<TAGHitList> hits) { done.set_value(std::move(hits)); };
        if (notRecent) store.fetchNotRecentlyAttemptedHitsWithLimit(limit, completion);
        else store.fetchHitsWithLimit(limit, completion);
        return done.get_future().get();
    }
    static std::vector<std::string> urls(TAGDataProvider& store, bool notRecent = false) {
        std::vector<std::string> out;
        std::promise<void> done;
        auto completion = [&](std::optional<TAGHitList> hits) {
            // Read where the hits live: on the worker thread.
            if (hits)
                for (const TAGHit& hit : *hits) out.push_back(hit.dispatchURL());
            done.set_value();
        };
        if (notRecent) store.fetchNotRecentlyAttemptedHitsWithLimit(0, completion);
        else store.fetchHitsWithLimit(0, completion);
        done.get_future().wait();
        return out;
    }

    std::string directory_;
};

TEST_F(HitStoreTest, HitsComeBackOldestFirstAndFailuresAreStamped) {
    auto store = TAGDataProvider::create(path());
    for (const char* url : {"http://h/1", "http://h/2", "http://h/3"}) {
        store->addHitWithURLString(url);
        store->waitUntilIdle(); // stamped when the worker thread stores it
        advance(1);
    }
    EXPECT_EQ(urls(*store), (std::vector<std::string>{"http://h/1", "http://h/2", "http://h/3"}));
    EXPECT_TRUE(store->hasHits());

    // Hit 2 fails twice: its first failure stays, its last moves.
    auto hits = fetch(*store, false, 0);
    ASSERT_TRUE(hits);
    const TAGHitList second{(*hits)[1]};
    store->updateFailedHits(second);
    store->waitUntilIdle();
    advance(50);
    store->updateFailedHits(second);
    std::promise<std::pair<double, double>> times;
    TAGDispatchUtil::background([&] {
        times.set_value({second[0].dispatchTime()->timeIntervalSince1970(),
                         second[0].lastDispatchTime()->timeIntervalSince1970()});
    }, false);
    const auto stamped = times.get_future().get();
    EXPECT_DOUBLE_EQ(stamped.first, 1'700'000'003.0);
    EXPECT_DOUBLE_EQ(stamped.second, 1'700'000'053.0);

    // Not recently attempted: never tried, or last tried at least 120 s ago.
    EXPECT_EQ(urls(*store, true), (std::vector<std::string>{"http://h/1", "http://h/3"}));
    advance(119);
    EXPECT_EQ(urls(*store, true), (std::vector<std::string>{"http://h/1", "http://h/3"}));
    advance(1);
    EXPECT_EQ(urls(*store, true), (std::vector<std::string>{"http://h/1", "http://h/2", "http://h/3"}));

    store->deleteHits(*hits);
    EXPECT_TRUE(urls(*store).empty());
    EXPECT_FALSE(store->hasHits());
}

TEST_F(HitStoreTest, SavesDropHitsThirtyDaysOldAndTheOldestBeyondTheLimit) {
    auto store = TAGDataProvider::create(path());
    store->addHitWithURLString("http://h/old");
    store->waitUntilIdle();
    advance(TAGDataProvider::kDefaultMaxHitAge - 1);
    store->addHitWithURLString("http://h/younger");
    store->waitUntilIdle();
    advance(1);
    // A fetch changes nothing, so nothing is dropped yet.
    EXPECT_EQ(urls(*store).size(), 2u);
    store->addHitWithURLString("http://h/new"); // a save: the 30-day-old hit goes
    EXPECT_EQ(urls(*store), (std::vector<std::string>{"http://h/younger", "http://h/new"}));

    store->setMaxHitCount(3);
    for (int i = 0; i < 3; ++i) {
        advance(1);
        store->addHitWithURLString("http://h/n" + std::to_string(i));
        store->waitUntilIdle();
    }
    EXPECT_EQ(urls(*store), (std::vector<std::string>{"http://h/n0", "http://h/n1", "http://h/n2"}));
}

TEST_F(HitStoreTest, TheFileHoldsTheHitTableAndSurvivesARestart) {
    {
        auto store = TAGDataProvider::create(path());
        store->addHitWithURLString("http://h/a?x=1");
        store->waitUntilIdle();
    }
    auto store = TAGDataProvider::create(path());
    store->waitUntilIdle();
    EXPECT_EQ(urls(*store), std::vector<std::string>{"http://h/a?x=1"});
    const std::string columns = tagtest::sqlite(path(), "SELECT name FROM pragma_table_info('TAGHit') ORDER BY cid;");
    for (const char* column : {"dispatchURL", "timestamp", "dispatchTime", "retryCount", "lastDispatchTime"})
        EXPECT_NE(columns.find(column), std::string::npos) << column;
    EXPECT_EQ(tagtest::sqlite(path(), "SELECT dispatchURL, timestamp, dispatchTime IS NULL FROM TAGHit;"),
              "http://h/a?x=1|1700000000.0|1\n");
}

TEST_F(HitStoreTest, AFileOfThePreviousModelIsUpgradedWithItsHits) {
    {
        auto old = platform::PersistentStore::open(path(), TAGModel::previousModel());
        ASSERT_TRUE(old);
        auto context = platform::ObjectContext::make(old);
        for (const char* url : {"http://h/kept1", "http://h/kept2"}) {
            auto hit = context->insertObject("TAGHit");
            hit->setValueForKey(Value(url), "dispatchURL");
            hit->setValueForKey(Value(platform::Date::now()), "timestamp");
            hit->setValueForKey(Value(platform::Date::now()), "dispatchTime");
        }
        ASSERT_TRUE(context->save());
    }
    auto store = TAGDataProvider::create(path());
    // Every upgraded hit counts as not recently attempted.
    EXPECT_EQ(urls(*store, true), (std::vector<std::string>{"http://h/kept1", "http://h/kept2"}));
}

TEST_F(HitStoreTest, ADamagedFileIsReplacedByAnEmptyStore) {
    std::ofstream(path()) << std::string(4096, 'x');
    auto store = TAGDataProvider::create(path());
    EXPECT_TRUE(urls(*store).empty());
    store->addHitWithURLString("http://h/after");
    EXPECT_EQ(urls(*store), std::vector<std::string>{"http://h/after"});
}

// A store file another process owns (the application started twice with one
// home): this process neither reads nor sends the owner's hits, keeps its own
// in memory and sends them from there; the file holds the owner's alone.
// The owner is this test program started again, alone in its process: a
// child forked from this one could inherit a lock another thread held.
TEST_F(HitStoreTest, AStoreAnotherProcessOwnsIsLeftToIt) {
    if (const char* ownerPath = std::getenv("WT_HIT_STORE_OWNER_PATH")) {
        auto context = TAGModel::contextWithPath(ownerPath);
        auto hit = context ? context->insertObject("TAGHit") : nullptr;
        if (hit) {
            hit->setValueForKey(Value("http://h/owner"), "dispatchURL");
            hit->setValueForKey(Value(platform::Date::now()), "timestamp");
        }
        const char answer = hit && context->save() ? 'y' : 'n';
        const int fd = std::atoi(std::getenv("WT_HIT_STORE_OWNER_FD"));
        if (::write(fd, &answer, 1) != 1)
            _exit(1);
        for (;;)
            ::pause();
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // Everything the child needs is made before the fork: it only closes and execs.
    std::vector<std::string> environment;
    // Not the shard this suite runs as: the owner's one test may fall in another.
    for (char** entry = environ; *entry; ++entry)
        if (!std::string_view(*entry).starts_with("GTEST_")) environment.emplace_back(*entry);
    environment.push_back("WT_HIT_STORE_OWNER_PATH=" + path());
    environment.push_back("WT_HIT_STORE_OWNER_FD=" + std::to_string(ready[1]));
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char filter[] = "--gtest_filter=HitStoreTest.AStoreAnotherProcessOwnsIsLeftToIt";
    char* argv[] = {program, filter, nullptr};
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        ::close(ready[0]);
        ::execve(program, argv, envp.data());
        _exit(127);
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    {
        auto store = TAGDataProvider::create(path());
        store->addHitWithURLString("http://h/mine");
        store->waitUntilIdle();
        EXPECT_EQ(urls(*store), std::vector<std::string>{"http://h/mine"});
        EXPECT_EQ(tagtest::sqlite(path(), "SELECT dispatchURL FROM TAGHit;"), "http://h/owner\n");
    }
    ::kill(owner, SIGKILL);
    ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
    // Its owner gone, the next start takes the file and what it holds.
    auto store = TAGDataProvider::create(path());
    store->waitUntilIdle();
    EXPECT_EQ(urls(*store), std::vector<std::string>{"http://h/owner"});
}

TEST(TAGDispatchUtilTest, UserAgentAndTheWorkerThread) {
    EXPECT_EQ(TAGDispatchUtil::userAgentStringWithProduct("TagManager", "3.12", "x86_64", "Linux", "6.1", "de-ch", "ch"),
              "TagManager/3.12 (x86_64; U; CPU Linux 6.1 like Mac OS X; de-ch-ch)");
    EXPECT_EQ(TAGDispatchUtil::systemLanguageFromLanguages({}), "en");
    EXPECT_EQ(TAGDispatchUtil::systemLanguageFromLanguages({"pt-BR", "en"}), "pt-br");
    EXPECT_EQ(TAGDispatchUtil::systemCountryFromLocale("de_CH.UTF-8"), "ch");
    EXPECT_EQ(TAGDispatchUtil::systemCountryFromLocale("C"), "");
    EXPECT_EQ(TAGDispatchUtil::userAgentString().rfind("TagManager/3.12 (", 0), 0u);

    // On the worker thread a block runs before background() returns, whatever the wait flag.
    std::promise<bool> ranInline;
    TAGDispatchUtil::background([&] {
        bool ran = false;
        TAGDispatchUtil::background([&] { ran = true; }, false);
        ranInline.set_value(ran && TAGDispatchUtil::isWorkerThread());
    }, false);
    EXPECT_TRUE(ranInline.get_future().get());
}

} // namespace
