// The inbox between a multicast DNS socket and the responder: senders take
// turns, and a full inbox drops the busiest sender's oldest datagram.

#include "platform/net/MulticastDnsInbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::mdns::Endpoint;
using platform::mdns::Inbox;

namespace {

const Endpoint kFlooder{{10, 77, 0, 3}, 5353};
const Endpoint kFriend{{10, 77, 0, 2}, 5353};
const Endpoint kNode{{10, 77, 0, 1}, 5353};

Inbox::Datagram datagram(const Endpoint& from, const std::string& text) {
    return {from, platform::dns::Bytes(text.begin(), text.end())};
}

std::string text(const Inbox::Datagram& d) { return std::string(d.bytes.begin(), d.bytes.end()); }

std::vector<std::string> popAll(Inbox& inbox) {
    std::vector<std::string> texts;
    while (auto d = inbox.pop()) texts.push_back(text(*d));
    return texts;
}

} // namespace

// Senders take turns, each in the order its datagrams came.
TEST(MulticastDnsInbox, SendersTakeTurns) {
    Inbox inbox;
    for (const auto& [from, name] : std::vector<std::pair<Endpoint, std::string>>{
             {kFlooder, "F1"}, {kFlooder, "F2"}, {kFlooder, "F3"}, {kNode, "N1"}, {kFriend, "R1"}, {kNode, "N2"}})
        inbox.push(datagram(from, name));
    EXPECT_EQ(inbox.size(), 6u);
    EXPECT_EQ(popAll(inbox), (std::vector<std::string>{"F1", "N1", "R1", "F2", "N2", "F3"}));
    EXPECT_TRUE(inbox.empty());
    EXPECT_FALSE(inbox.pop());
}

// A friend's datagram arriving behind a flood, the inbox one under, at and
// one over full of the flood's: it comes out second at the latest, nothing
// of it is dropped, and only the flood's oldest go for want of room.
TEST(MulticastDnsInbox, AFriendsDatagramPassesAFloodAndTheFloodLosesItsOwn) {
    const size_t bound = Inbox::kMaxDatagrams;
    for (const size_t flood : {bound - 2, bound - 1, bound, bound + 1}) {
        SCOPED_TRACE(flood);
        Inbox inbox;
        for (size_t i = 0; i < flood; ++i) inbox.push(datagram(kFlooder, "F" + std::to_string(i)));
        inbox.push(datagram(kFriend, "friend"));
        const size_t dropped = flood + 1 > bound ? flood + 1 - bound : 0;
        EXPECT_EQ(inbox.size(), std::min(flood + 1, bound));
        EXPECT_EQ(inbox.dropped(), dropped);
        const auto out = popAll(inbox);
        ASSERT_GE(out.size(), 2u);
        EXPECT_EQ(out[1], "friend");
        EXPECT_EQ(out[0], "F" + std::to_string(dropped)) << "the flood's oldest went";
        EXPECT_EQ(out.back(), "F" + std::to_string(flood - 1));
    }
}

// Of two busy senders, the busier loses a datagram when the inbox is full.
TEST(MulticastDnsInbox, TheBusiestSenderLosesItsOldest) {
    const size_t bound = Inbox::kMaxDatagrams;
    Inbox inbox;
    for (size_t i = 0; i < bound / 4; ++i) inbox.push(datagram(kNode, "N" + std::to_string(i)));
    for (size_t i = 0; inbox.size() < bound; ++i) inbox.push(datagram(kFlooder, "F" + std::to_string(i)));
    inbox.push(datagram(kNode, "N-last"));
    EXPECT_EQ(inbox.dropped(), 1u);
    const auto out = popAll(inbox);
    EXPECT_EQ(out[0], "N0") << "its turn came first";
    EXPECT_EQ(out[1], "F1") << "F0 went";
    EXPECT_EQ(std::count(out.begin(), out.end(), "N-last"), 1);
}

// A turn hands on at most kHandledPerTurn datagrams and begins none once
// kTurnTime has passed since it began, on the clock it is given: each
// datagram here takes the row's time to handle. The rest wait, in turn order.
TEST(MulticastDnsInbox, ATurnEndsAtItsCountOrItsTime) {
    using std::chrono::nanoseconds;
    // The bounds as the loop needs them, not as the header happens to say.
    const nanoseconds bound = std::chrono::milliseconds(5);
    const int most = 32;
    EXPECT_EQ(Inbox::kTurnTime, bound);
    EXPECT_EQ(Inbox::kHandledPerTurn, most);
    const struct {
        const char* name;
        nanoseconds perDatagram;
        int waiting, handed;
    } rows[] = {
        {"count one under", nanoseconds(0), most - 1, most - 1},
        {"count at", nanoseconds(0), most, most},
        {"count one over", nanoseconds(0), most + 1, most},
        // The time: the k-th datagram begins at (k - 1) × cost, and none begins at the bound.
        {"time just under after 5", (bound - nanoseconds(1)) / 4, most, 5},
        {"time at after 4", bound / 4, most, 4},
        {"time over after 4", bound / 4 + nanoseconds(1), most, 4},
        {"one slow datagram", bound * 1000, most, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Inbox inbox;
        for (int i = 0; i < row.waiting; ++i) inbox.push(datagram(i % 2 ? kFriend : kFlooder, std::to_string(i)));
        auto clock = std::chrono::steady_clock::time_point(std::chrono::hours(1));
        std::vector<std::string> handed;
        const int count = inbox.handTurn([&] { return clock; }, [&](Inbox::Datagram& d) {
            handed.push_back(text(d));
            clock += row.perDatagram;
        });
        EXPECT_EQ(count, row.handed);
        EXPECT_EQ(int(handed.size()), row.handed);
        EXPECT_EQ(int(inbox.size()), row.waiting - row.handed);
        if (!handed.empty()) {
            EXPECT_EQ(handed.front(), "0");
        }
    }
}
