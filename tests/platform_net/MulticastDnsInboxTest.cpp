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
