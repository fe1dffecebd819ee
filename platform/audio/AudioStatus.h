#pragma once
// Result codes of the audio queue, audio file and session calls. Zero is
// success; the other values are negative so that callers logging them as a
// number (as the audio engine does) can tell them from counts.

#include <cstdint>

namespace platform {

enum class AudioStatus : int32_t {
    Ok = 0,
    InvalidParameter = -50,
    UnsupportedFormat = -1000,
    FileNotFound = -1001,
    InvalidFile = -1002,
    FileTooLarge = -1003,
    IoError = -1004,
    FileClosed = -1005,
    QueueDisposed = -1010,
    BufferNotFromQueue = -1011,
    BufferAlreadyEnqueued = -1012,
    BufferTooSmall = -1013,
    DeviceUnavailable = -1020,
    PermissionDenied = -1021,
};

// A short English description, for logs.
const char* describeAudioStatus(AudioStatus status);

inline long statusCode(AudioStatus status) {
    return static_cast<long>(status);
}

} // namespace platform
