/*
 * Splits an appended byte stream into packets in two alternating phases: while pending_ is empty,
 * bytes fill header_; once beginPacket() has decoded and admitted a header, they fill payload_.
 * Progress in both phases is kept in members, so a header or payload may arrive split over several
 * appends. After a fault, append() and next() do nothing until reset().
 */
#include "app/networking/PacketAssembler.h"

#include <algorithm>

void PacketAssembler::append(const uint8_t* bytes, size_t size) {
    if (broken() || size == 0) return;
    // Taken bytes go before new ones come: what waits here is the caller's unread input.
    if (readOffset_ > 0) {
        input_.erase(input_.begin(), input_.begin() + long(readOffset_));
        readOffset_ = 0;
    }
    input_.insert(input_.end(), bytes, bytes + size);
}

std::optional<PacketAssembler::Packet> PacketAssembler::next() {
    while (!broken()) {
        const uint8_t* const from = input_.data() + readOffset_;
        const size_t available = input_.size() - readOffset_;
        if (!pending_) {
            // Takes no more than the header still lacks: with 3 of its 8 bytes held and 10
            // available, n is 5 and the other 5 stay for the payload.
            const size_t n = std::min(available, header_.size() - headerBytes_);
            std::copy(from, from + n, header_.begin() + long(headerBytes_));
            headerBytes_ += n;
            readOffset_ += n;
            if (headerBytes_ < header_.size()) break;
            beginPacket();
            // Goes round again even with no input left, so a packet of length 0 is delivered at
            // once.
            continue;
        }
        const size_t n = std::min(available, size_t(pending_->length) - payload_.size());
        payload_.insert(payload_.end(), from, from + n);
        readOffset_ += n;
        if (payload_.size() < pending_->length) break;
        Packet packet{*pending_, std::move(payload_)};
        releasePayload();
        return packet;
    }
    if (readOffset_ == input_.size()) {
        input_.clear();
        readOffset_ = 0;
    }
    return std::nullopt;
}

void PacketAssembler::beginPacket() {
    const PacketHeader header = PacketHeader::decode(header_.data());
    headerBytes_ = 0;
    if (header.length > kMaxPayloadLength) {
        fault_ = Fault::Oversized;
        return;
    }
    if (header.length > kOwnShare) {
        // Asked before the reserve below, so a refused length never allocates its block.
        if (!budget_.take(header.length)) {
            fault_ = Fault::OverBudget;
            return;
        }
        taken_ = header.length;
    }
    pending_ = header;
    payload_.reserve(header.length);
}

void PacketAssembler::releasePayload() {
    // A moved-from vector may keep its block; a fresh one holds nothing.
    std::vector<uint8_t>().swap(payload_);
    pending_.reset();
    budget_.give(taken_);
    taken_ = 0;
}

void PacketAssembler::reset() {
    releasePayload();
    std::vector<uint8_t>().swap(input_);
    readOffset_ = 0;
    headerBytes_ = 0;
    fault_ = Fault::None;
}
