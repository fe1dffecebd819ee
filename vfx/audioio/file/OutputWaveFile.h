#pragma once
// Writes float samples as a 16-bit PCM WAVE file: a 46-byte header (an 18-byte
// format chunk) rewritten with the final sizes when the file is closed, then
// the samples, converted in chunks of 8192 through a stack buffer.

#include "vfx/audioio/file/ErrorMessage.h"
#include "vfx/utility/FileStream.h"

#include <cstddef>
#include <cstdint>

namespace VFX::AudioIO {

class OutputWaveFile {
public:
    static constexpr std::size_t headerSize = 46;

    OutputWaveFile() = default;
    // Closes as close() does; a failure to finish the header is logged.
    ~OutputWaveFile();
    OutputWaveFile(const OutputWaveFile&) = delete;
    OutputWaveFile& operator=(const OutputWaveFile&) = delete;

    // Creates or truncates path (mode 0666 before the umask) and reserves the
    // header. A writer that already has a file finishes it first. Null, "Error
    // creating file" or "Error creating space in the output file for the WAVE
    // header structures.".
    error_msg_t create(const char* path, std::uint8_t channels, std::uint32_t sampleRate);

    // Appends frames (channels interleaved): below -1 writes -32767, above 1
    // writes 32767, otherwise x * 32767 rounded half away from zero. On a short
    // or failed write: "Not enough disk space."; the file keeps the whole frames
    // that were stored and the header will count exactly those. A file that
    // would outgrow the format's 32-bit sizes gets "WAVE file size limit
    // reached." and nothing more.
    error_msg_t write(const float* samples, std::size_t frames);

    // Writes the final header and closes the file (nothing when none is open).
    // "Error writing the WAVE header." when the header could not be stored.
    error_msg_t close();

    bool isOpen() const { return stream_.isOpen(); }
    std::uint32_t dataSize() const { return dataSize_; }

private:
    Utility::File::Stream stream_;
    std::uint32_t sampleRate_ = 0;
    std::uint32_t dataSize_ = 0;
    std::uint8_t channels_ = 0;
};

} // namespace VFX::AudioIO
