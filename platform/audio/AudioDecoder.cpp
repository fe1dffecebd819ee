/*
 * Turns a sound file into interleaved 16-bit samples with their rate and channel count. The file
 * is read whole under a size limit, then its first bytes, not its name, choose the WAVE, AIFF or
 * MP3 path. The WAVE path reopens the file through AudioFile, while the others work on the bytes
 * already in memory. The WAVE and AIFF paths check channels and duration before they allocate
 * samples. A failure yields an empty optional and, if the caller passed a string, a reason in it.
 */
#include "platform/audio/AudioDecoder.h"

#include "platform/audio/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace platform {
namespace {

// Returns the empty result so that a caller can report and leave in one statement; a null error
// pointer just drops the reason.
std::optional<DecodedAudio> failDecoding(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return std::nullopt;
}

// The rate is tested first, so a zero or negative one counts as too long and never reaches the
// division.
bool tooLong(double frames, double rate) {
    return rate <= 0 || frames / rate > AudioDecoder::kMaxSeconds;
}

std::optional<std::vector<uint8_t>> readWhole(const std::string& path, std::string* error) {
    // Opening at the end makes tellg() give the file size, which is checked before the buffer is
    // allocated. An empty file passes and is refused later, as no format tag matches it.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        failDecoding(error, "cannot open " + path);
        return std::nullopt;
    }
    const auto size = uint64_t(in.tellg());
    if (size > AudioDecoder::kMaxFileBytes) {
        failDecoding(error, "file too large: " + path);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size);
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        failDecoding(error, "cannot read " + path);
        return std::nullopt;
    }
    return bytes;
}

std::optional<DecodedAudio> decodeWave(const std::string& path, std::string* error) {
    AudioStatus status = AudioStatus::Ok;
    auto file = AudioFile::open(path, &status);
    if (!file)
        return failDecoding(error, "not a readable WAVE file: " + path);
    const auto& format = file->dataFormat();
    if (format.channelsPerFrame == 0 || format.channelsPerFrame > 2)
        return failDecoding(error, "unsupported channel count in " + path);
    if (tooLong(double(file->packetCount()), format.sampleRate))
        return failDecoding(error, "sound too long: " + path);
    DecodedAudio audio;
    audio.sampleRate = format.sampleRate;
    audio.channels = format.channelsPerFrame;
    const uint32_t bytesPerChannel = format.bitsPerChannel / 8;
    std::vector<uint8_t> raw(size_t(file->packetCount()) * format.bytesPerFrame);
    // Passed by pointer and read again after the call: the number of samples converted follows the
    // count left here, not the one asked for.
    uint32_t packets = uint32_t(file->packetCount());
    if (packets > 0 && file->readPackets(0, &packets, raw.data()) != AudioStatus::Ok)
        return failDecoding(error, "cannot read the samples of " + path);
    const size_t count = size_t(packets) * audio.channels;
    audio.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = raw.data() + i * bytesPerChannel;
        double value = 0;
        if (format.isFloat()) {
            if (bytesPerChannel == 4) {
                float f;
                std::memcpy(&f, p, 4);
                value = f;
            } else {
                std::memcpy(&value, p, 8);
            }
            // Full scale maps to ±32767, so 1.0 gives 32767 and -1.0 gives -32767. Clamping keeps
            // louder input from overflowing the 16-bit result, and NaN or infinity becomes
            // silence.
            value = std::isfinite(value) ? std::clamp(value, -1.0, 1.0) * 32767.0 : 0;
        } else if (bytesPerChannel == 1) {
            // One-byte WAVE samples are unsigned with silence at 128: 0 gives -32768, 128 gives 0
            // and 255 gives 32512.
            value = (int(p[0]) - 128) * 256.0;
        } else {
            // Little-endian signed: the top two bytes are the 16-bit sample.
            value = double(int16_t(uint16_t(p[bytesPerChannel - 2]) | uint16_t(p[bytesPerChannel - 1]) << 8));
        }
        audio.samples[i] = int16_t(std::lround(value));
    }
    return audio;
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t bigEndian16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}

// The 80-bit extended float of an AIFF sample rate.
double extended80(const uint8_t* p) {
    // Removes the exponent bias of 16383 and another 63 because the mantissa is read as a whole
    // number, not as 1.63 fixed point. For 44100 the exponent field is 16398, giving -48, and the
    // mantissa is 44100 × 2^48, so ldexp returns 44100.
    const int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383 - 63;
    uint64_t mantissa = 0;
    for (int i = 0; i < 8; ++i)
        mantissa = mantissa << 8 | p[2 + i];
    const double value = std::ldexp(double(mantissa), exponent);
    return (p[0] & 0x80) ? -value : value;
}

} // namespace

// Walks the chunks once, noting the format and where the sound lies, and converts only afterwards,
// so the common and sound chunks may come in either order. If a kind appears twice, the later one
// wins.
std::optional<DecodedAudio> AudioDecoder::decodeAiff(const std::vector<uint8_t>& bytes, std::string* error) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "FORM", 4) != 0)
        return failDecoding(error, "not an AIFF file");
    const bool compressed = std::memcmp(bytes.data() + 8, "AIFC", 4) == 0;
    if (!compressed && std::memcmp(bytes.data() + 8, "AIFF", 4) != 0)
        return failDecoding(error, "not an AIFF file");
    uint32_t channels = 0, frames = 0, bits = 0;
    double rate = 0;
    bool littleEndian = false, haveCommon = false;
    const uint8_t* sound = nullptr;
    size_t soundBytes = 0;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + at;
        const uint64_t size = bigEndian32(chunk + 4);
        // The loop condition guarantees eight bytes from here, so the subtraction cannot wrap.
        // Past this check the whole chunk body lies inside the buffer.
        if (size > bytes.size() - at - 8)
            return failDecoding(error, "AIFF chunk runs past the end of the file");
        const uint8_t* body = chunk + 8;
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            // The rate ends at byte 18 of the body, and AIFF-C adds a four-byte compression type
            // after it, hence 22.
            if (size < 18 || (compressed && size < 22))
                return failDecoding(error, "AIFF common chunk too short");
            channels = bigEndian16(body);
            frames = bigEndian32(body + 2);
            bits = bigEndian16(body + 6);
            rate = extended80(body + 8);
            if (compressed) {
                // "sowt" is plain PCM with its bytes swapped; "NONE" and "twos" are big-endian
                // like ordinary AIFF.
                if (std::memcmp(body + 18, "sowt", 4) == 0)
                    littleEndian = true;
                else if (std::memcmp(body + 18, "NONE", 4) != 0 && std::memcmp(body + 18, "twos", 4) != 0)
                    return failDecoding(error, "compressed AIFF-C data is not supported");
            }
            haveCommon = true;
        } else if (std::memcmp(chunk, "SSND", 4) == 0) {
            if (size < 8)
                return failDecoding(error, "AIFF sound chunk too short");
            // The body opens with two 32-bit fields, offset and block size, and the samples start
            // offset bytes after them. The minimum size of 8 checked above keeps size - 8 from
            // wrapping.
            const uint32_t offset = bigEndian32(body);
            if (offset > size - 8)
                return failDecoding(error, "AIFF sound data offset past its chunk");
            sound = body + 8 + offset;
            soundBytes = size_t(size - 8 - offset);
        }
        // Chunks are padded to an even length that the size field leaves out: a size of 5 moves on
        // by 8 + 5 + 1 = 14. A missing pad byte at the end of the file merely ends the loop.
        at += 8 + size + (size & 1);
    }
    if (!haveCommon || !sound)
        return failDecoding(error, "AIFF file without common or sound chunk");
    if (channels == 0 || channels > 2)
        return failDecoding(error, "unsupported channel count in AIFF file");
    if (bits == 0 || bits > 32)
        return failDecoding(error, "unsupported sample size in AIFF file");
    // Written as a negated range so that a NaN rate would fail as well.
    if (!(rate >= 1 && rate <= 384000) || tooLong(frames, rate))
        return failDecoding(error, "unsupported sample rate or length in AIFF file");
    // Samples fill whole bytes, so 12 bits take 2 bytes and 24 bits take 3.
    const uint32_t bytesPerSample = (bits + 7) / 8;
    const size_t available = soundBytes / (size_t(bytesPerSample) * channels);
    // The frame count in the header is capped by the data present. With 24-bit stereo, 6000 bytes
    // hold 1000 frames, so a header claiming 1200 still yields 2000 samples.
    const size_t count = std::min<size_t>(frames, available) * channels;
    DecodedAudio audio;
    audio.sampleRate = rate;
    audio.channels = channels;
    audio.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = sound + i * bytesPerSample;
        // Keeps the top 16 bits of each sample: the first two bytes in big-endian data, the last
        // two in little-endian. One-byte samples are signed here, unlike in WAVE, so -128 becomes
        // -32768 and 0 stays silent.
        int16_t value;
        if (bytesPerSample == 1)
            value = int16_t(int8_t(p[0]) * 256);
        else if (littleEndian)
            value = int16_t(uint16_t(p[bytesPerSample - 2]) | uint16_t(p[bytesPerSample - 1]) << 8);
        else
            value = int16_t(bigEndian16(p));
        audio.samples[i] = value;
    }
    return audio;
}

std::optional<DecodedAudio> AudioDecoder::decodeFile(const std::string& path, std::string* error) {
    auto bytes = readWhole(path, error);
    if (!bytes)
        return std::nullopt;
    // The length test comes first, so files shorter than a tag simply fail to match.
    auto starts = [&](const char* tag, size_t offset = 0) {
        return bytes->size() >= offset + 4 && std::memcmp(bytes->data() + offset, tag, 4) == 0;
    };
    if (starts("RIFF") && starts("WAVE", 8))
        return decodeWave(path, error);
    if (starts("FORM"))
        return decodeAiff(*bytes, error);
    const bool id3 = bytes->size() >= 3 && std::memcmp(bytes->data(), "ID3", 3) == 0;
    // An MPEG frame starts with eleven set bits: a full 0xff byte and the top three bits of the
    // next, as in 0xff 0xfb. So short a pattern is weak evidence, and it is tried after the
    // four-letter tags.
    const bool frameSync = bytes->size() >= 2 && (*bytes)[0] == 0xff && ((*bytes)[1] & 0xe0) == 0xe0;
    if (id3 || frameSync)
        return decodeMp3(*bytes, error);
    return failDecoding(error, "unknown sound format: " + path);
}

} // namespace platform
