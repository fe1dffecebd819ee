#pragma once
// Turns the received byte stream back into whole packets: bytes are appended
// as they arrive and complete packets are taken out one at a time, in order.
// A header announcing more than kMaxPayloadLength bytes marks the stream as
// broken instead of making the receiver buffer an unbounded amount.
//
// What it holds is bounded in bytes. The bytes appended and not yet taken
// are the caller's read (a connection appends a slice and takes every packet
// out before the next). A packet under way holds its announced length, in
// one block made when its header arrives and handed out with it: up to
// kOwnShare bytes it is the assembler's own, beyond that its whole length is
// taken from a budget every assembler in the process shares (the peers'
// HeldBytesBudget). A packet the budget cannot hold breaks the stream too,
// so however many peers there are, their unfinished large packets hold at
// most the budget, and a peer sending real packets never waits on it.

#include "app/networking/HeldBytesBudget.h"
#include "app/networking/PacketHeader.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

class PacketAssembler {
public:
    // The largest real packet is 8,000 bytes of audio; anything beyond this is a faulty or hostile peer.
    static constexpr uint32_t kMaxPayloadLength = 1u << 20;
    // Eight times the largest real packet: what a peer sending real packets needs, and never refused.
    static constexpr uint32_t kOwnShare = 64 * 1024;

    enum class Fault {
        None,
        Oversized, // a header announced more than kMaxPayloadLength
        OverBudget, // the budget could not hold the packet a header announced
    };

    struct Packet {
        PacketHeader header;
        std::vector<uint8_t> payload;
    };

    explicit PacketAssembler(HeldBytesBudget& budget = HeldBytesBudget::peers()) : budget_(budget) {}
    ~PacketAssembler() { reset(); }
    PacketAssembler(const PacketAssembler&) = delete;
    PacketAssembler& operator=(const PacketAssembler&) = delete;

    void append(const uint8_t* bytes, size_t size);
    // The next whole packet, or nullopt when more bytes are needed or the stream is broken.
    std::optional<Packet> next();
    // Nothing more is delivered once a fault is found.
    bool broken() const { return fault_ != Fault::None; }
    Fault fault() const { return fault_; }
    // Received bytes not yet handed out in a packet.
    size_t bufferedBytes() const { return input_.size() - readOffset_ + headerBytes_ + payload_.size(); }
    // What the packet under way has taken from the budget.
    size_t budgetTaken() const { return taken_; }
    // Drops everything held and gives back what was taken; the stream starts again.
    void reset();

private:
    // Starts the packet the complete header announces, or finds the fault.
    void beginPacket();
    void releasePayload();

    HeldBytesBudget& budget_;
    std::vector<uint8_t> input_; // appended, not yet taken into a packet
    size_t readOffset_ = 0;
    std::array<uint8_t, PacketHeader::kWireSize> header_{};
    size_t headerBytes_ = 0;
    std::optional<PacketHeader> pending_; // the packet under way, once its header is whole
    std::vector<uint8_t> payload_;        // its bytes so far; its capacity is its announced length
    size_t taken_ = 0;
    Fault fault_ = Fault::None;
};
