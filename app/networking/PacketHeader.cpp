/*
 * Converts a header to and from its wire bytes, length at offset 0 and type at offset 4.
 */
#include "app/networking/PacketHeader.h"

namespace {

void putLittleEndian(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint32_t getLittleEndian(const uint8_t* in) {
    uint32_t value = 0;
    // Widened before the shift: in[i] alone would promote to int, where a byte of 0x80 or more
    // shifted by 24 does not fit.
    for (int i = 0; i < 4; ++i) value |= uint32_t(in[i]) << (8 * i);
    return value;
}

} // namespace

std::array<uint8_t, PacketHeader::kWireSize> PacketHeader::encode() const {
    std::array<uint8_t, kWireSize> bytes{};
    putLittleEndian(bytes.data(), length);
    putLittleEndian(bytes.data() + 4, uint32_t(packetType));
    return bytes;
}

PacketHeader PacketHeader::decode(const uint8_t* bytes) {
    PacketHeader header;
    header.length = getLittleEndian(bytes);
    header.packetType = int32_t(getLittleEndian(bytes + 4));
    return header;
}
