/*
 * Streams float samples to disk as 16-bit PCM behind a header whose sizes are known only at the
 * end. create() leaves a gap for the header, write() appends converted samples and counts their
 * bytes in dataSize_, and close() goes back to fill the gap from that count. The destructor calls
 * close() too, so a writer that goes out of scope still gets its header.
 */
#include "vfx/audioio/file/OutputWaveFile.h"

#include "vfx/utility/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace VFX::AudioIO {
namespace {

constexpr std::size_t chunkSamples = 8192;
constexpr std::uint32_t formatPayloadSize = 18;

void put16(unsigned char* p, std::uint16_t value)
{
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* p, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Clamped to -1 ... 1 (NaN becomes silence, never an out-of-range
// conversion), scaled by 32767 and rounded half away from zero (exactly,
// without a library call, so the conversion loop vectorises).
std::int16_t toSample(float x)
{
    const float clamped = x >= -1.0f ? (x <= 1.0f ? x : 1.0f) : (x < -1.0f ? -1.0f : 0.0f);
    const float scaled = clamped * 32767.0f;
    // The cast truncates toward zero and the fraction decides the last step: 0.5 scales to 16383.5
    // and gives 16384, -0.5 gives -16384.
    const int whole = static_cast<int>(scaled);
    const float fraction = scaled - static_cast<float>(whole);
    return static_cast<std::int16_t>(whole + (fraction >= 0.5f) - (fraction <= -0.5f));
}

} // namespace

OutputWaveFile::~OutputWaveFile()
{
    if (const error_msg_t error = close())
        Utility::log("%s", error);
}

error_msg_t OutputWaveFile::create(const char* path, std::uint8_t channels, std::uint32_t sampleRate)
{
    Utility::File::Stream stream;
    // Zero channels are refused before the path is touched, which also keeps frameBytes in write()
    // above zero.
    if (channels == 0 || !stream.open(path, O_WRONLY | O_CREAT | O_TRUNC))
        return "Error creating file";
    if (!stream.seek(headerSize, SEEK_SET))
        return "Error creating space in the output file for the WAVE header structures.";
    // The previous file is finished only now, so a failed create() leaves it open and still
    // writable.
    if (const error_msg_t error = close())
        Utility::log("%s", error);
    stream_ = std::move(stream);
    channels_ = channels;
    sampleRate_ = sampleRate;
    dataSize_ = 0;
    return nullptr;
}

error_msg_t OutputWaveFile::write(const float* samples, std::size_t frames)
{
    if (!isOpen())
        return "Error creating file";
    const std::size_t frameBytes = 2 * std::size_t{channels_};
    const std::size_t limit = std::numeric_limits<std::uint32_t>::max() - headerSize;
    // Dividing the room left avoids overflow in frames * frameBytes. An empty stereo file has room
    // for 4294967249 / 4 = 1073741812 frames; a larger request is refused before anything is
    // written.
    if (frames > (limit - dataSize_) / frameBytes)
        return "WAVE file size limit reached.";

    std::size_t remaining = frames * channels_;
    unsigned char buffer[chunkSamples * 2];
    while (remaining > 0) {
        const std::size_t count = std::min(remaining, chunkSamples);
        for (std::size_t i = 0; i < count; ++i)
            put16(buffer + 2 * i, static_cast<std::uint16_t>(toSample(samples[i])));
        const std::size_t bytes = count * 2;
        const std::size_t stored = stream_.write(buffer, bytes);
        if (stored != bytes) {
            // Keep only whole frames so the header can describe the file exactly.
            const std::size_t total = dataSize_ + stored;
            // The remainder is taken over the total because a chunk can end inside a frame. With 3
            // channels, 16384 bytes plus a partial 1000 make 17384, cut to 17382, a multiple of 6.
            dataSize_ = static_cast<std::uint32_t>(total - total % frameBytes);
            stream_.truncate(headerSize + dataSize_);
            // Moves back to the new end so that a later write() continues right after the last
            // whole frame.
            stream_.seek(static_cast<std::int64_t>(headerSize + dataSize_), SEEK_SET);
            return "Not enough disk space.";
        }
        dataSize_ += static_cast<std::uint32_t>(bytes);
        samples += count;
        remaining -= count;
    }
    return nullptr;
}

error_msg_t OutputWaveFile::close()
{
    if (!isOpen())
        return nullptr;
    unsigned char header[headerSize];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size covers the other 38 header bytes plus the samples: 1000 data bytes give 1038.
    put32(header + 4, static_cast<std::uint32_t>(headerSize - 8) + dataSize_);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, formatPayloadSize);
    put16(header + 20, 1);
    put16(header + 22, channels_);
    put32(header + 24, sampleRate_);
    put32(header + 28, sampleRate_ * 2u * channels_);
    put16(header + 32, static_cast<std::uint16_t>(2 * channels_));
    put16(header + 34, 16);
    put16(header + 36, 0);
    std::memcpy(header + 38, "data", 4);
    put32(header + 42, dataSize_);
    const bool stored = stream_.seek(0, SEEK_SET) && stream_.write(header, headerSize) == headerSize;
    // Kept apart from the header write so that the stream is closed even when that write fails.
    const bool closed = stream_.close();
    return stored && closed ? nullptr : "Error writing the WAVE header.";
}

} // namespace VFX::AudioIO
