/*
 * Supplies a WAVE file as mono 16-bit samples on demand. read() copies from a buffer of converted
 * floats and calls refill() when it runs empty; refill() reads a block of packets, averages the
 * channels and appends the rate-converted result. The two share the buffer, its read offset and
 * the drained flag that ends the loop.
 */
#include "platform/audio/MonoSampleReader.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

float sampleAt(const AudioStreamDescription& format, const uint8_t* p) {
    switch (format.bitsPerChannel) {
    case 8:
        // 8-bit samples are unsigned with silence at 128, so 0 becomes -1.0 and 255 about 0.992.
        return format.isFloat() ? 0.0f : (float(p[0]) - 128.0f) / 128.0f;
    case 16:
        return float(int16_t(uint16_t(p[0] | p[1] << 8))) / 32768.0f;
    case 24: {
        // The three bytes fill the top of the word, so the shift back down by 8 extends the sign:
        // FF FF FF becomes -1, not 16777215.
        const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
        return float(v) / 8388608.0f;
    }
    case 32:
        if (format.isFloat()) {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        } else {
            int32_t v;
            std::memcpy(&v, p, 4);
            return float(double(v) / 2147483648.0);
        }
    case 64: {
        double d;
        std::memcpy(&d, p, 8);
        return float(d);
    }
    }
    return 0.0f;
}

} // namespace

void decodeToMono(const AudioStreamDescription& format, const uint8_t* data, size_t frames, float* out) {
    const uint32_t channels = format.channelsPerFrame;
    const uint32_t width = format.bitsPerChannel / 8;
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (uint32_t c = 0; c < channels; ++c)
            sum += sampleAt(format, data + f * format.bytesPerFrame + c * width);
        out[f] = sum / float(channels);
    }
}

MonoSampleReader::MonoSampleReader(std::unique_ptr<AudioFile> file, double outputRate)
    : file_(std::move(file)), converter_(file_->dataFormat().sampleRate, outputRate) {}

void MonoSampleReader::refill() {
    constexpr uint32_t kChunk = 4096;
    const AudioStreamDescription& format = file_->dataFormat();
    std::vector<uint8_t> raw(size_t(kChunk) * format.bytesPerFrame);
    uint32_t packets = kChunk;
    if (file_->readPackets(nextPacket_, &packets, raw.data()) != AudioStatus::Ok)
        packets = 0;
    nextPacket_ += packets;
    std::vector<float> mono(packets);
    decodeToMono(format, raw.data(), packets, mono.data());
    // Drops what was already read before new samples are appended, so the buffer does not grow
    // with the file.
    pending_.erase(pending_.begin(), pending_.begin() + long(pendingOffset_));
    pendingOffset_ = 0;
    // A failed read counts as the end too; otherwise read() would call refill() forever.
    drained_ = nextPacket_ >= file_->packetCount() || packets == 0;
    converter_.process(mono.data(), mono.size(), drained_, pending_);
}

size_t MonoSampleReader::read(int16_t* out, size_t count) {
    size_t produced = 0;
    while (produced < count) {
        if (pendingOffset_ == pending_.size()) {
            if (drained_)
                break;
            refill();
            continue;
        }
        const size_t n = std::min(count - produced, pending_.size() - pendingOffset_);
        floatToPcm16(pending_.data() + pendingOffset_, n, out + produced);
        pendingOffset_ += n;
        produced += n;
    }
    // The caller gets a full buffer even past the end, with zeros after the samples from the file.
    std::memset(out + produced, 0, (count - produced) * sizeof(int16_t));
    return produced;
}

} // namespace platform
