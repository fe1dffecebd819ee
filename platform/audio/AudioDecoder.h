#pragma once
// Whole sound files decoded into 16-bit interleaved PCM in memory: WAVE (the
// audio file reader's formats), AIFF and AIFF-C (uncompressed, big- or
// little-endian integer PCM) and MP3. Meant for the short sounds of an
// interface: files over kMaxFileBytes, or longer than kMaxSeconds once
// decoded, are refused, as are broken files; the error says why.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct DecodedAudio {
    double sampleRate = 0;
    uint32_t channels = 0;
    std::vector<int16_t> samples; // interleaved, channels per frame

    size_t frameCount() const { return channels == 0 ? 0 : samples.size() / channels; }
    double durationSeconds() const { return sampleRate > 0 ? double(frameCount()) / sampleRate : 0; }
};

class AudioDecoder {
public:
    static constexpr uint64_t kMaxFileBytes = 32ull << 20;
    static constexpr double kMaxSeconds = 600;

    // Chooses the format by the file's contents, not its name.
    static std::optional<DecodedAudio> decodeFile(const std::string& path, std::string* error = nullptr);
    static std::optional<DecodedAudio> decodeAiff(const std::vector<uint8_t>& bytes,
                                                  std::string* error = nullptr);
    static std::optional<DecodedAudio> decodeMp3(const std::vector<uint8_t>& bytes,
                                                 std::string* error = nullptr);
};

} // namespace platform
