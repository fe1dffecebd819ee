// The stores' owner ends while other processes on the same home have a
// request out with hits they hold in memory: one of them takes the stores
// over before the collector answers, and every hit still reaches the
// collector exactly once. Real processes (tests/analytics/crash_helper.cpp),
// driven by gates: the collector holds each first request until the test
// releases it, and each process takes the stores over when the test says so.
// Every process sends under the installation's one client id. The race is run many times over (in a few lanes at once, each with its own
// collector); every trial must be clean.

#include "analytics/Collector.h"
#include "analytics/DispatcherFixture.h"
#include "analytics/HelperProcess.h"

#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace {

constexpr int kOwnerHits = 5;
// More than one request carries: the first goes out held, the rest after the hand-over.
constexpr int kOtherHits = 25;
constexpr int kLanes = 4;

struct Trial {
    bool ownerKilled;
    // What opens the stores: a new hit, stored and saved ("take"), or a dispatch that only reads them ("look").
    std::string takeOver;
    size_t others;
};

// One trial: the owner, then `others` processes holding their hits with their first request out.
void handOver(Collector& collector, const std::string& label, const Trial& trial) {
    ScratchDirectory home;
    const size_t before = collector.await(0);
    HelperProcess owner({"twin", home.path(), collector.base(), std::to_string(kOwnerHits), label + "owner", "wait"});
    ASSERT_EQ(owner.line(), "STORED " + std::to_string(kOwnerHits) + " HELD 0\n") << label;
    collector.script(std::vector<std::string>(trial.others, "hold 200"));
    const bool late = trial.takeOver == "take";
    std::vector<std::unique_ptr<HelperProcess>> holders;
    std::map<std::string, int> expected;
    for (int i = 0; i < kOwnerHits; ++i) expected[label + "owner" + std::to_string(i)] = 1;
    for (size_t p = 0; p < trial.others; ++p) {
        const std::string name = label + "p" + std::to_string(p) + "-";
        holders.push_back(std::make_unique<HelperProcess>(
            std::vector<std::string>{"handover", home.path(), collector.base(), std::to_string(kOtherHits), name}));
        ASSERT_EQ(holders.back()->line(), "STORED 0 HELD " + std::to_string(kOtherHits) + "\n") << label;
        for (int i = 0; i < kOtherHits; ++i) expected[name + std::to_string(i)] = 1;
        if (late) expected[name + "-late0"] = 1;
    }
    // Every holder's first request is out, and held.
    ASSERT_EQ(collector.await(before + trial.others), before + trial.others) << label;

    if (trial.ownerKilled) {
        owner.kill(SIGKILL);
    } else {
        owner.kill(SIGUSR1);
        EXPECT_EQ(owner.line(), "LEFT 0 HELD 0\n") << label;
    }
    owner.wait();

    // All at once: one of them takes every store over, with the hits of its request out.
    for (auto& holder : holders) holder->say(trial.takeOver);
    const int mine = kOtherHits + (late ? 1 : 0);
    size_t owners = 0;
    for (size_t p = 0; p < trial.others; ++p) {
        const std::string said = holders[p]->line();
        if (said == "STORED 0 HELD " + std::to_string(mine) + "\n") continue;
        ++owners;
        // The new owner stored what it held; a killed owner's hits are in the store too.
        const int stored = mine + (trial.ownerKilled ? kOwnerHits : 0);
        EXPECT_EQ(said, "STORED " + std::to_string(stored) + " HELD 0\n") << label << " process " << p;
    }
    EXPECT_EQ(owners, 1u) << label;

    collector.release();
    for (auto& holder : holders) {
        EXPECT_EQ(holder->line(), "DONE 1\n") << label;
        holder->closeInput();
        const int status = holder->wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << label;
    }
    std::map<std::string, int> received;
    // Every process sends under the installation's one client id, whichever owns the stores.
    std::set<std::string> clients;
    for (const Collector::Hit& hit : collector.hits(before)) {
        ++received[Collector::value(hit, "ea")];
        clients.insert(Collector::value(hit, "cid"));
    }
    EXPECT_EQ(received, expected) << label;
    EXPECT_EQ(clients.size(), 1u) << label;
}

// The trials of one way of ending the owner and taking the stores over, in lanes at once.
void runTrials(int trials, const Trial& trial) {
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < kLanes; ++lane) {
        lanes.emplace_back([=] {
            Collector collector;
            for (int n = lane; n < trials && !testing::Test::HasFailure(); n += kLanes) {
                handOver(collector, "t" + std::to_string(n) + (trial.ownerKilled ? "k" : "q") + trial.takeOver, trial);
            }
        });
    }
    for (std::thread& lane : lanes) lane.join();
}

// Every way: the owner quits or is killed; the stores are taken over by a new hit or by a dispatch.
class ANLHandOverTest : public testing::TestWithParam<std::tuple<bool, const char*>> {
protected:
    Trial trial(size_t others) const { return {std::get<0>(GetParam()), std::get<1>(GetParam()), others}; }
};

// 40 trials of each of the four ways, 160 in all (and 64 more with three processes).
TEST_P(ANLHandOverTest, TwoProcessesTheOwnerEndingWhileTheOtherHasARequestOutSendEveryHitOnce) { runTrials(40, trial(1)); }

TEST_P(ANLHandOverTest, ThreeProcessesOneTakesEveryStoreOverAndEveryHitArrivesOnce) { runTrials(16, trial(2)); }

INSTANTIATE_TEST_SUITE_P(Ways, ANLHandOverTest, testing::Combine(testing::Bool(), testing::Values("look", "take")),
                         [](const testing::TestParamInfo<std::tuple<bool, const char*>>& info) {
                             return std::string(std::get<0>(info.param) ? "Killed" : "Quits") + "_" + std::get<1>(info.param);
                         });

} // namespace
