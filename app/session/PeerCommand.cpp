/*
 * Turns command names into kinds, builds the two small payloads and checks received commands. A
 * received dictionary goes through read(), which tests the types of its three entries and fills a
 * Received; channel() and sender() then test the payload's own entry when asked. Failures come
 * back as empty optionals, so a caller must test each result before using it.
 */
#include "app/session/PeerCommand.h"

#include "app/networking/NetworkManager.h"

#include <array>
#include <utility>

namespace peer_command {
namespace {

constexpr std::array<std::pair<const char*, Kind>, 7> kCommands{{
    {kHandshake, Kind::Handshake},
    {kHandshakeAck, Kind::HandshakeAck},
    {kPeerChannelUpdated, Kind::PeerChannelUpdated},
    {kPeerWillStartAudio, Kind::PeerWillStartAudio},
    {kPeerWillFinishAudio, Kind::PeerWillFinishAudio},
    {kRemoteStartAudio, Kind::RemoteStartAudio},
    {kRemoteFinishAudio, Kind::RemoteFinishAudio},
}};

} // namespace

Kind kindOf(const std::string& name) {
    // The comparison is exact and case-sensitive; a name outside the table isn't an error but
    // gives Unknown.
    for (const auto& [commandName, kind] : kCommands) {
        if (name == commandName)
            return kind;
    }
    return Kind::Unknown;
}

platform::Value channelPayload() {
    return platform::Value::makeDictionary({{kChannelKey, kChannel}});
}

platform::Value senderPayload(const std::string& serviceName) {
    return platform::Value::makeDictionary({{kSenderKey, serviceName}});
}

std::optional<int64_t> Received::channel() const {
    const platform::Value value = payload[kChannelKey];
    // Both number types pass, and a real is read through integerValue(); a string such as "1"
    // gives none.
    if (!value.isInteger() && !value.isReal())
        return std::nullopt;
    return value.integerValue();
}

std::optional<std::string> Received::sender() const {
    const platform::Value value = payload[kSenderKey];
    if (!value.isString())
        return std::nullopt;
    return value.stringOr();
}

std::optional<Received> read(const platform::Value& command, std::string* why) {
    auto refuse = [why](const char* reason) -> std::optional<Received> {
        // `why` may be null, and it is left untouched when the read succeeds.
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (!command.isDictionary())
        return refuse("not a dictionary");
    const platform::Value name = command[NetworkManager::kCommandKey];
    const platform::Value from = command[NetworkManager::kFromKey];
    const platform::Value payload = command[NetworkManager::kPayloadKey];
    if (!name.isString())
        return refuse("no command name");
    if (!from.isString())
        return refuse("no sender name");
    if (!payload.isDictionary() && !payload.isString())
        return refuse("payload neither a dictionary nor a string");
    Received received;
    received.name = name.stringOr();
    // An unknown name is still accepted here: the caller gets Kind::Unknown with the name kept.
    received.kind = kindOf(received.name);
    received.from = from.stringOr();
    received.payload = payload;
    return received;
}

} // namespace peer_command
