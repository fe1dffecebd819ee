/*
 * Tests the list of services a ServerBrowser keeps, by calling its found and removed callbacks
 * directly instead of waiting for the network. Changes gather while moreComing is true and reach
 * the list, the update block and lastBatch() when a callback says the batch is over. The second
 * test checks what start and stop do to a list filled that way.
 */
#include "platform_net/NetworkIsolation.h"

#include "app/networking/ServerBrowser.h"
#include "platform/net/NetService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each call makes a new object, so a removal in these tests can match a listed service by its name
// but not by its pointer.
std::shared_ptr<platform::NetService> service(const std::string& name) {
    return platform::NetService::create("local.", "_marlivenwt._tcp.", name);
}

std::vector<std::string> names(const ServerBrowser& browser) {
    std::vector<std::string> out;
    for (const auto& s : browser.servers()) out.push_back(s->name());
    return out;
}

} // namespace

TEST(ServerBrowser, BatchesDeduplicatesAndSortsIgnoringCase) {
    auto browser = ServerBrowser::create();
    auto netBrowser = platform::NetServiceBrowser::create();
    int updates = 0;
    std::vector<std::string> seenAtUpdate;
    // Capturing by reference keeps the browser from owning itself through its own block. Reading
    // the names here shows that the list has already changed when the block runs.
    browser->serversUpdatedBlock = [&] {
        ++updates;
        seenAtUpdate = names(*browser);
    };

    struct Step {
        const char* name;
        bool found;
        bool moreComing;
        int updatesAfter;
        std::vector<std::string> listed;
    };
    // The update count rises at the end of each batch, even when the list stays the same, as with
    // "ALPHA". The removal of "bravo" has more coming, so it shows only after the "absent" step
    // closes the batch, although that step removes nothing itself.
    const std::vector<Step> steps = {
        // The list changes at the end of a batch, all at once.
        {"delta", true, true, 0, {}},
        {"Bravo", true, true, 0, {}},
        {"alpha", true, false, 1, {"alpha", "Bravo", "delta"}},
        {"ALPHA", true, false, 2, {"alpha", "Bravo", "delta"}}, // the same service, reported again
        {"charlie", true, false, 3, {"alpha", "Bravo", "charlie", "delta"}},
        {"bravo", false, true, 3, {"alpha", "Bravo", "charlie", "delta"}},
        {"absent", false, false, 4, {"alpha", "charlie", "delta"}},
    };
    for (const auto& step : steps) {
        if (step.found) browser->netServiceBrowserDidFindService(*netBrowser, service(step.name), step.moreComing);
        else browser->netServiceBrowserDidRemoveService(*netBrowser, service(step.name), step.moreComing);
        EXPECT_EQ(updates, step.updatesAfter) << step.name;
        EXPECT_EQ(names(*browser), step.listed) << step.name;
    }
    EXPECT_EQ(seenAtUpdate, (std::vector<std::string>{"alpha", "charlie", "delta"}));
    // Looked up by name ignoring case, as listed; a removed or unknown name finds nothing.
    ASSERT_TRUE(browser->server("ALPHA"));
    EXPECT_EQ(browser->server("ALPHA")->name(), "alpha");
    // Compares pointers: the lookup returns the very object in the list, at index 1 of alpha,
    // charlie, delta.
    EXPECT_EQ(browser->server("Charlie"), browser->servers()[1]);
    EXPECT_FALSE(browser->server("bravo"));
    EXPECT_FALSE(browser->server("echo"));
    // The last batch's changes, as the service was listed: "absent" changed nothing.
    ASSERT_EQ(browser->lastBatch().size(), 1u);
    // The removal was reported as "bravo", yet the batch names the service "Bravo", as it was
    // first found.
    EXPECT_EQ(browser->lastBatch()[0].service->name(), "Bravo");
    EXPECT_FALSE(browser->lastBatch()[0].came);
}

TEST(ServerBrowser, StartAndStopEmptyTheList) {
    auto browser = ServerBrowser::create();
    auto netBrowser = platform::NetServiceBrowser::create();
    browser->netServiceBrowserDidFindService(*netBrowser, service("one"), false);
    browser->stop(); // not running: nothing happens
    EXPECT_EQ(browser->servers().size(), 1u);
    EXPECT_TRUE(browser->start());
    EXPECT_TRUE(browser->netServiceBrowser());
    EXPECT_EQ(browser->servers().size(), 1u) << "a first start has nothing to stop";
    EXPECT_TRUE(browser->start());
    EXPECT_TRUE(browser->servers().empty()) << "a start while browsing stops first, emptying the list";
    // Fills the list again, so that the stop below has something to empty.
    browser->netServiceBrowserDidFindService(*netBrowser, service("two"), false);
    browser->stop();
    EXPECT_TRUE(browser->servers().empty());
    EXPECT_FALSE(browser->netServiceBrowser());
}
