#include "app/networking/PacketAssembler.h"

void PacketAssembler::append(const uint8_t* bytes, size_t size) {
    if (broken_ || size == 0) return;
    // Drop consumed bytes before growing, so the buffer never holds more than one
    // partial packet plus the newest read.
    if (readOffset_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(readOffset_));
        readOffset_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
}

std::optional<PacketAssembler::Packet> PacketAssembler::next() {
    if (broken_) return std::nullopt;
    if (!pending_) {
        if (bufferedBytes() < PacketHeader::kWireSize) return std::nullopt;
        pending_ = PacketHeader::decode(buffer_.data() + readOffset_);
        readOffset_ += PacketHeader::kWireSize;
        if (pending_->length > kMaxPayloadLength) {
            broken_ = true;
            return std::nullopt;
        }
    }
    if (bufferedBytes() < pending_->length) return std::nullopt;
    Packet packet;
    packet.header = *pending_;
    const auto begin = buffer_.begin() + long(readOffset_);
    packet.payload.assign(begin, begin + long(pending_->length));
    readOffset_ += pending_->length;
    pending_.reset();
    return packet;
}

void PacketAssembler::reset() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    readOffset_ = 0;
    pending_.reset();
    broken_ = false;
}
