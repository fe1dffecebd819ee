#pragma once
// Turns the received byte stream back into whole packets: bytes are appended
// as they arrive and complete packets are taken out one at a time, in order.
// A header announcing more than kMaxPayloadLength bytes marks the stream as
// broken instead of making the receiver buffer an unbounded amount.

#include "app/networking/PacketHeader.h"

#include <cstdint>
#include <optional>
#include <vector>

class PacketAssembler {
public:
    // The largest real packet is 8,000 bytes of audio; anything beyond this is a faulty or hostile peer.
    static constexpr uint32_t kMaxPayloadLength = 1u << 20;

    struct Packet {
        PacketHeader header;
        std::vector<uint8_t> payload;
    };

    void append(const uint8_t* bytes, size_t size);
    // The next whole packet, or nullopt when more bytes are needed or the stream is broken.
    std::optional<Packet> next();
    // A header announced an oversized payload; nothing more is delivered.
    bool broken() const { return broken_; }
    size_t bufferedBytes() const { return buffer_.size() - readOffset_; }
    void reset();

private:
    std::vector<uint8_t> buffer_;
    size_t readOffset_ = 0;
    std::optional<PacketHeader> pending_;
    bool broken_ = false;
};
