#pragma once
// The named commands devices exchange in the multi-player mode, and the
// checked reading of a received command dictionary. Anything that arrives from
// the network is read through here, so a malformed command is dropped with a
// reason instead of being trusted.

#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace peer_command {

inline constexpr const char* kHandshake = "CMD_HANDSHAKE";
inline constexpr const char* kHandshakeAck = "CMD_HANDSHAKE_ACK";
inline constexpr const char* kPeerChannelUpdated = "CMD_PEER_CHANNEL_UPDATED";
inline constexpr const char* kPeerWillStartAudio = "CMD_PEER_WILL_START_AUDIO";
inline constexpr const char* kPeerWillFinishAudio = "CMD_PEER_WILL_FINISH_AUDIO";
inline constexpr const char* kRemoteStartAudio = "CMD_REMOTE_START_AUDIO";
inline constexpr const char* kRemoteFinishAudio = "CMD_REMOTE_FINISH_AUDIO";

inline constexpr const char* kChannelKey = "channel";
inline constexpr const char* kSenderKey = "Sender";
// Every device is on this channel, and every channel value sent is this one.
inline constexpr int kChannel = 1;

enum class Kind {
    Handshake,
    HandshakeAck,
    PeerChannelUpdated,
    PeerWillStartAudio,
    PeerWillFinishAudio,
    RemoteStartAudio,
    RemoteFinishAudio,
    Unknown,
};

// The command's kind by its name.
Kind kindOf(const std::string& name);

// {"channel": 1} and {"Sender": name}.
platform::Value channelPayload();
platform::Value senderPayload(const std::string& serviceName);

// A received command dictionary ({"commandKey", "fromKey", "payloadKey"}).
struct Received {
    Kind kind = Kind::Unknown;
    std::string name;
    std::string from;
    platform::Value payload; // a dictionary, or the empty string

    // The channel of a channel payload; none when the payload carries no number under "channel".
    std::optional<int64_t> channel() const;
    // The talker named by a sender payload; none for the empty-string payload or a missing name.
    std::optional<std::string> sender() const;
};

// Reads a decoded command; none (with the reason in `why`) when it is not a
// dictionary with string "commandKey" and "fromKey" and a payload that is a
// dictionary or a string.
std::optional<Received> read(const platform::Value& command, std::string* why = nullptr);

} // namespace peer_command
