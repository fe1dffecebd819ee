#pragma once
// WAVE audio files read and written packet by packet (one packet is one frame
// of linear PCM). A created file is valid on disk after every write: its
// header sizes are patched as it grows, so a process that dies mid-recording
// leaves a playable file.

#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioStreamDescription.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class AudioFile {
public:
    // Creates (erasing any existing file) a WAVE file of the given format,
    // which must be integer linear PCM with an integral sample rate.
    static std::unique_ptr<AudioFile> create(const std::string& path, const AudioStreamDescription& format,
                                             AudioStatus* status = nullptr);
    // Opens an existing WAVE file for reading (PCM 8/16/24/32-bit or float).
    static std::unique_ptr<AudioFile> open(const std::string& path, AudioStatus* status = nullptr);

    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Writes `packetCount` packets at packet index `startPacket`, which may be
    // at most the current packet count (no holes). On failure nothing of the
    // call is kept: the file is cut back to its previous length.
    AudioStatus writePackets(int64_t startPacket, uint32_t packetCount, const void* data);
    // Reads up to `*ioPacketCount` packets from `startPacket`; sets it to the
    // number read, 0 at or past the end.
    AudioStatus readPackets(int64_t startPacket, uint32_t* ioPacketCount, void* out);

    const AudioStreamDescription& dataFormat() const { return format_; }
    int64_t packetCount() const { return packetCount_; }
    double durationSeconds() const { return double(packetCount_) / format_.sampleRate; }
    const std::string& path() const { return path_; }

    // Closes the file; later reads and writes return FileClosed. Idempotent.
    AudioStatus close();

private:
    AudioFile(int fd, std::string path, const AudioStreamDescription& format, uint64_t dataOffset,
              int64_t packets, bool writable);
    AudioStatus patchSizes();

    int fd_ = -1;
    std::string path_;
    AudioStreamDescription format_;
    uint64_t dataOffset_ = 0;
    int64_t packetCount_ = 0;
    bool writable_ = false;
};

} // namespace platform
