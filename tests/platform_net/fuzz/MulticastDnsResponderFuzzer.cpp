// Hostile packets against a responder that is publishing, browsing and
// resolving: nothing may crash, and the responder keeps working.
#include "platform/net/MulticastDnsResponder.h"

namespace {

struct NullTransport : platform::mdns::Transport {
    void send(const platform::dns::Bytes&, int, const std::optional<platform::mdns::Endpoint>&) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::mdns;
    NullTransport transport;
    Responder responder(transport, {{1, "lo", {127, 0, 0, 1}}}, "fuzz");
    int64_t now = 1'000'000'000;
    responder.registerService("Fuzz", "_marlivenwt._tcp.", "local.", 4242, {}, {}, now);
    responder.browse("_marlivenwt._tcp.", "local.", [](const BrowseEvent&) {}, now);
    responder.resolve("Other", "_marlivenwt._tcp.", "local.", [](const ResolveResult&) {}, now);
    // The input is a series of packets, each prefixed by a one-byte length and
    // a source-port flag, with time moving between them.
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at];
        const uint16_t port = (data[at + 1] & 1) ? kPort : 40000;
        at += 2;
        const size_t take = std::min(length, size - at);
        responder.handlePacket(data + at, take, 1, Endpoint{{127, 0, 0, 2}, port}, now);
        at += take;
        now += 300'000'000;
        responder.handleTimers(now);
    }
    return 0;
}
