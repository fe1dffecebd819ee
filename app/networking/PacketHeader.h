#pragma once
// The 8-byte header in front of every packet between two devices: the
// payload length and the packet type, both little-endian on the wire.

#include <array>
#include <cstddef>
#include <cstdint>

struct PacketHeader {
    uint32_t length = 0;
    int32_t packetType = 0;

    static constexpr size_t kWireSize = 8;
    // The packet types the mesh knows; any other value is carried unchanged.
    static constexpr int32_t kCommand = 0;
    static constexpr int32_t kAudio = 1;

    // Explicit little-endian encoding, independent of the host's byte order.
    std::array<uint8_t, kWireSize> encode() const;
    static PacketHeader decode(const uint8_t* bytes);
};
