/*
 * Parses a WAVE image once, up front, then hands out its samples as floats on demand. The path
 * overload of open() maps the file and passes the bytes to the other overload, which locates the
 * format and data chunks, validates them and leaves a cursor and an end pointer around the sample
 * bytes. read() converts from that cursor and advances it, while remainingSampleFrames() measures
 * the distance left. Both overloads begin with reset(), so a rejected file leaves no samples from
 * an earlier one.
 */
#include "vfx/audioio/file/InputWaveFile.h"

#include "vfx/utility/Assert.h"
#include "vfx/utility/Log.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace VFX::AudioIO {
namespace {

constexpr const char* errorOpening = "Error opening file";
constexpr const char* notWave = "Not a WAVE file";
constexpr const char* unrecognized = "Unrecognized WAVE file format";
constexpr const char* invalidSamples = "Invalid sample values in WAVE file";

constexpr std::uint16_t formatPCM = 1;
constexpr std::uint16_t formatFloat = 3;
constexpr std::uint16_t formatExtensible = 0xFFFE;

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT in their little-endian byte order.
constexpr unsigned char subtypePCM[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
    0x00, 0x38, 0x9B, 0x71};
constexpr unsigned char subtypeFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
    0x00, 0x38, 0x9B, 0x71};

std::uint16_t read16(const unsigned char* p)
{
    // Assembled byte by byte, so neither alignment nor host byte order matters: 44 AC gives
    // 0xAC44, or 44100.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t read32(const unsigned char* p)
{
    // Each byte is widened to unsigned before shifting; a top byte of 0x80 or more would not fit a
    // signed int.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
        | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

float readFloat(const unsigned char* p)
{
    const std::uint32_t bits = read32(p);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Offset of the first occurrence of the tag at or after from, or size when
// there is none. Chunks are found by searching for their tags, byte by byte.
std::size_t findTag(const unsigned char* bytes, std::size_t size, std::size_t from, const char* tag)
{
    // A start beyond the end, or fewer than four bytes left, skips the loop and counts as not
    // found.
    for (std::size_t offset = from; offset + 4 <= size; ++offset)
        if (std::memcmp(bytes + offset, tag, 4) == 0)
            return offset;
    return size;
}

} // namespace

void InputWaveFile::reset()
{
    mapping_ = {};
    position_ = dataEnd_ = nullptr;
    sampleRate_ = 0;
    blockAlign_ = 0;
    channels_ = 0;
    encoding_ = Encoding::none;
}

error_msg_t InputWaveFile::open(const char* path)
{
    reset();
    auto mapping = Utility::MappedFile::map(path);
    if (mapping.empty()) {
        Utility::log("Failed to map file %s (@ %d, errno: %d)", path, 0, errno);
        return errorOpening;
    }
    const error_msg_t error = open(mapping.data(), mapping.size());
    // Stored only after the inner open() succeeds, because that call runs reset() and would drop a
    // mapping stored earlier.
    if (error == nullptr)
        mapping_ = std::move(mapping);
    return error;
}

error_msg_t InputWaveFile::open(const unsigned char* bytes, std::size_t size)
{
    reset();
    constexpr std::size_t riffHeaderSize = 12;
    constexpr std::size_t chunkHeaderSize = 8;

    // This search also guards the header comparisons below: a match at offset 12 or later means at
    // least 16 bytes exist, so a tiny file leaves as notWave before they are read.
    const std::size_t formatTag = findTag(bytes, size, riffHeaderSize, "fmt ");
    if (formatTag == size)
        return notWave;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return unrecognized;
    // The tag may be the last four bytes of the file. Ruling that out also keeps size -
    // formatBegin from wrapping below zero.
    if (formatTag + chunkHeaderSize > size)
        return unrecognized;
    const std::uint32_t formatSize = read32(bytes + formatTag + 4);
    if (formatSize != 16 && formatSize != 18 && formatSize != 40)
        return unrecognized;
    const std::size_t formatBegin = formatTag + chunkHeaderSize;
    if (formatSize > size - formatBegin)
        return unrecognized;
    const unsigned char* format = bytes + formatBegin;

    // Starting after the format payload keeps bytes inside it from being taken for the tag, and
    // skips over any chunks in between.
    const std::size_t dataTag = findTag(bytes, size, formatBegin + formatSize, "data");
    if (dataTag == size || dataTag + chunkHeaderSize > size)
        return unrecognized;
    const std::uint32_t dataSize = read32(bytes + dataTag + 4);
    const std::size_t dataBegin = dataTag + chunkHeaderSize;
    if (dataSize > size - dataBegin)
        return unrecognized;

    // The RIFF size excludes its own tag and size field, hence the 8. In a 1044-byte file, 1036 is
    // an exact fit, 1000 is accepted with a log line and 1037 is rejected.
    const std::uint32_t riffSize = read32(bytes + 4);
    if (riffSize > size - 8)
        return unrecognized;
    if (riffSize < size - 8)
        Utility::log("WAVE with trailing data after the RIFF chunk");

    const std::uint16_t tag = read16(format);
    const std::uint8_t channels = static_cast<std::uint8_t>(read16(format + 2) & 0xFF);
    const std::uint32_t sampleRate = read32(format + 4);
    const std::uint16_t blockAlign = read16(format + 12);
    const std::uint16_t bits = read16(format + 14);

    bool isFloat;
    if (tag == formatPCM || tag == formatFloat) {
        isFloat = tag == formatFloat;
    } else if (tag == formatExtensible && formatSize == 40) {
        // The 16-byte subtype occupies payload bytes 24 to 39, which is why this branch demands
        // the 40-byte format.
        const unsigned char* subtype = format + 24;
        if (std::memcmp(subtype, subtypePCM, 16) == 0)
            isFloat = false;
        else if (std::memcmp(subtype, subtypeFloat, 16) == 0)
            isFloat = true;
        else
            return unrecognized;
    } else {
        return unrecognized;
    }
    Encoding encoding;
    if (isFloat && bits == 32)
        encoding = Encoding::float32;
    else if (!isFloat && bits == 16)
        encoding = Encoding::pcm16;
    else if (!isFloat && bits == 24)
        encoding = Encoding::pcm24;
    else
        return unrecognized;
    // read() steps by sample width and then advances by blockAlign_, so the two must agree: 24-bit
    // stereo needs exactly 3 * 2 = 6.
    if (channels == 0 || sampleRate == 0 || blockAlign != bits / 8 * channels)
        return unrecognized;

    const unsigned char* data = bytes + dataBegin;
    const unsigned char* dataEnd = data + dataSize;
    // The test below is negated because NaN fails every ordered comparison and would slip past a
    // plain "greater than" check.
    if (encoding == Encoding::float32) {
        // NaN, infinity and finite values so large that the engine's spectra
        // overflow break its processing contract: refuse them here, where the
        // caller can still report it.
        for (const unsigned char* sample = data; sample + 4 <= dataEnd; sample += 4)
            if (!(std::fabs(readFloat(sample)) <= kMaxSampleMagnitude))
                return invalidSamples;
    }

    // Members change only once every check has passed; a set encoding_ is what makes isOpen()
    // true.
    position_ = data;
    dataEnd_ = dataEnd;
    sampleRate_ = sampleRate;
    blockAlign_ = blockAlign;
    channels_ = channels;
    encoding_ = encoding;
    return nullptr;
}

std::size_t InputWaveFile::remainingSampleFrames() const
{
    // A closed reader has blockAlign_ 0, so this return also prevents a division by zero. The
    // division below drops an incomplete final frame: 10 bytes at 4 per frame count as 2.
    if (!isOpen())
        return 0;
    return static_cast<std::size_t>(dataEnd_ - position_) / blockAlign_;
}

std::size_t InputWaveFile::read(float* destination, std::size_t frames)
{
    VFX_ASSERT(isOpen(), "No file open.");
    const std::size_t count = std::min(frames, remainingSampleFrames());
    if (count == 0) {
        Utility::log("InputWaveFile::read() error or EOF");
        return 0;
    }
    const std::size_t samples = count * channels_;
    const unsigned char* source = position_;
    switch (encoding_) {
    // The cast to int16 restores the sign before scaling by 2^-15: 0x8000 becomes -32768 and then
    // -1.0, while 32767 stays just under 1.0.
    case Encoding::pcm16:
        for (std::size_t i = 0; i < samples; ++i, source += 2)
            destination[i] = static_cast<float>(static_cast<std::int16_t>(read16(source))) * 0.000030517578f;
        break;
    case Encoding::pcm24:
        for (std::size_t i = 0; i < samples; ++i, source += 3) {
            // The three bytes fill the top of a 32-bit word, so shifting right by 8 copies the
            // sign bit down: FF FF FF becomes 0xFFFFFF00 and then -1.
            const std::int32_t value = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(source[0]) << 8 | static_cast<std::uint32_t>(source[1]) << 16
                | static_cast<std::uint32_t>(source[2]) << 24) >> 8;
            destination[i] = static_cast<float>(value) * 1.1920929e-7f; // 2^-23
        }
        break;
    case Encoding::float32:
        for (std::size_t i = 0; i < samples; ++i, source += 4) {
            const float value = readFloat(source);
            destination[i] = std::fpclassify(value) == FP_SUBNORMAL ? 0.0f : value;
        }
        break;
    // Not reached in practice, since a closed reader has no remaining frames and returned above.
    case Encoding::none:
        break;
    }
    position_ += count * blockAlign_;
    return count;
}

} // namespace VFX::AudioIO
