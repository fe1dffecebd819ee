#pragma once
// Reads a whole WAVE file (16- or 24-bit PCM, 32-bit float; plain or
// extensible) into interleaved floats. The file is mapped once and converted
// straight into the caller's buffer. Every header field and chunk is checked
// against the file size; malformed files are rejected with a message and
// nothing outside the mapping is ever read.

#include "vfx/audioio/file/ErrorMessage.h"
#include "vfx/utility/MappedFile.h"

#include <cstddef>
#include <cstdint>

namespace VFX::AudioIO {

class InputWaveFile {
public:
    // The largest float sample magnitude accepted: 120 dB above full scale,
    // far from where the engine's spectra would overflow.
    static constexpr float kMaxSampleMagnitude = 1e6f;

    // Null on success; otherwise "Error opening file", "Not a WAVE file",
    // "Unrecognized WAVE file format" or "Invalid sample values in WAVE file"
    // (a float file holding NaN, infinite samples or samples beyond
    // kMaxSampleMagnitude). A failed open leaves the reader empty.
    error_msg_t open(const char* path);
    // The same checks over bytes already in memory (the file's whole contents);
    // the bytes must outlive the reader.
    error_msg_t open(const unsigned char* bytes, std::size_t size);

    bool isOpen() const { return encoding_ != Encoding::none; }
    unsigned numberOfChannels() const { return channels_; }
    std::uint32_t sampleRate() const { return sampleRate_; }
    std::size_t remainingSampleFrames() const;

    // Converts up to frames frames (channels interleaved) into destination and
    // returns how many were read; 0 at the end (destination untouched).
    // Subnormal float samples are read as 0.
    std::size_t read(float* destination, std::size_t frames);

private:
    enum class Encoding : std::uint8_t { none, pcm16, pcm24, float32 };

    void reset();

    Utility::MappedFile mapping_;
    const unsigned char* position_ = nullptr;
    const unsigned char* dataEnd_ = nullptr;
    std::uint32_t sampleRate_ = 0;
    std::uint16_t blockAlign_ = 0;
    std::uint8_t channels_ = 0;
    Encoding encoding_ = Encoding::none;
};

} // namespace VFX::AudioIO
