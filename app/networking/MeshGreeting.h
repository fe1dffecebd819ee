#pragma once
// The first packet each side of a mesh connection sends: who it is. A device
// is who its greeting says it is. The side that dialed names the device it
// dialed (the service name it looked up), so that both ends can tell a
// connection that reached another device than the one it was made for: a
// fake service whose records point at a real device's port, or at the
// dialer's own. Both ends keep a connection only when the device it reached
// is the one it was dialed for, and never one to themselves; so at most one
// connection runs each way between two devices, whatever is announced.
// Carried as a command dictionary, handled by the mesh itself: the session
// above never sees it.

#include "app/networking/PacketHeader.h"
#include "platform/foundation/Data.h"

#include <optional>
#include <string>

namespace networking {

inline constexpr const char* kGreetingCommand = "CMD_MESH_GREETING";
inline constexpr const char* kGreetingToKey = "to";
// A connection that has not greeted this long after it opened gives its place back.
inline constexpr double kGreetingTimeout = 3.0;

struct Greeting {
    std::string from; // the sender's own name
    std::string to;   // the name the sender dialed; for the side that was dialed, the dialer's
};

// The packet payload of a greeting (a command archive); none when a name cannot be archived.
std::optional<platform::Data> greetingPacket(const Greeting& greeting);
// The greeting a received packet carries; none for any other packet, or a
// greeting with an empty or missing name, or one longer than a service name
// (a DNS label, 63 bytes): a name is kept as long as its connection, so a
// peer does not choose how much of it this device holds.
std::optional<Greeting> readGreeting(const platform::Data& payload, PacketHeader header);

// A liveness check over a greeted connection: a device asked whether it still
// holds its name answers the ping with a pong at once. A second connection
// greeting under a name already held is refused unless the holder fails to
// answer in time; so an impostor cannot tear a live device's connection down.
// Handled by the mesh itself, like the greeting.
inline constexpr const char* kPingCommand = "CMD_MESH_PING";
inline constexpr const char* kPongCommand = "CMD_MESH_PONG";
// The packet payload of a ping or pong (`command`) from the device named `from`.
std::optional<platform::Data> livenessPacket(const char* command, const std::string& from);
// Whether a received packet is the ping or pong `command`.
bool isLivenessPacket(const platform::Data& payload, PacketHeader header, const char* command);

} // namespace networking
