/*
 * Builds and reads the mesh's own command packets: the greeting that names both ends, and the ping
 * and pong, which carry the sender's name alone. All of them go through the command archive, so a
 * reader checks the packet type first and the command key next before it takes a packet for one of
 * them.
 */
#include "app/networking/MeshGreeting.h"

#include "app/networking/CommandArchive.h"
#include "platform/foundation/Value.h"
#include "platform/net/DnsMessage.h"

namespace networking {

std::optional<platform::Data> greetingPacket(const Greeting& greeting) {
    return archiveCommand(platform::Value::makeDictionary(
        {{kCommandKey, kGreetingCommand},
         {kFromKey, greeting.from},
         {kPayloadKey, platform::Value::makeDictionary({{kGreetingToKey, greeting.to}})}}));
}

std::optional<Greeting> readGreeting(const platform::Data& payload, PacketHeader header) {
    if (header.packetType != PacketHeader::kCommand) return std::nullopt;
    const platform::Value command = unarchiveCommand(payload);
    if (command[kCommandKey].stringOr("") != kGreetingCommand) return std::nullopt;
    Greeting greeting{command[kFromKey].stringOr(""), command[kPayloadKey][kGreetingToKey].stringOr("")};
    // Both names face the same test: 1 to 63 bytes pass, 0 or 64 do not. A missing key has become
    // an empty string by now, so it fails here too.
    const auto isName = [](const std::string& name) {
        return !name.empty() && name.size() <= platform::dns::kMaxLabelLength;
    };
    if (!isName(greeting.from) || !isName(greeting.to)) return std::nullopt;
    return greeting;
}

std::optional<platform::Data> livenessPacket(const char* command, const std::string& from) {
    return archiveCommand(platform::Value::makeDictionary({{kCommandKey, command}, {kFromKey, from}}));
}

bool isLivenessPacket(const platform::Data& payload, PacketHeader header, const char* command) {
    return header.packetType == PacketHeader::kCommand && unarchiveCommand(payload)[kCommandKey].stringOr("") == command;
}

} // namespace networking
