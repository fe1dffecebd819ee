// Arbitrary first packets of a mesh connection, as a greeting or a liveness
// check: never a crash, a greeting read always names both sides, and the
// answer made to it reads back as the same two names.
#include "app/networking/MeshGreeting.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the packet type: command, audio or one the mesh does not know.
    const PacketHeader header{uint32_t(size - 1), int32_t(data[0] % 3)};
    const platform::Data payload(data + 1, data + size);
    (void)networking::isLivenessPacket(payload, header, networking::kPingCommand);
    (void)networking::isLivenessPacket(payload, header, networking::kPongCommand);
    const auto greeting = networking::readGreeting(payload, header);
    if (!greeting) return 0;
    if (header.packetType != PacketHeader::kCommand || greeting->from.empty() || greeting->to.empty()) std::abort();
    const auto answer = networking::greetingPacket({greeting->to, greeting->from});
    if (!answer) return 0; // a name that cannot be archived is refused, not answered
    const auto read = networking::readGreeting(*answer, PacketHeader{uint32_t(answer->size()), PacketHeader::kCommand});
    if (!read || read->from != greeting->to || read->to != greeting->from) std::abort();
    return 0;
}
