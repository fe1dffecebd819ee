/*
 * Turns each status code into a fixed English phrase. The phrases are string literals, so callers
 * may keep the pointer and must not free it.
 */
#include "platform/audio/AudioStatus.h"

namespace platform {

const char* describeAudioStatus(AudioStatus status) {
    // Having no default lets compilers that check enum switches point out an enumerator added
    // without a phrase.
    switch (status) {
    case AudioStatus::Ok:
        return "no error";
    case AudioStatus::InvalidParameter:
        return "invalid parameter";
    case AudioStatus::UnsupportedFormat:
        return "unsupported stream format";
    case AudioStatus::FileNotFound:
        return "file not found";
    case AudioStatus::InvalidFile:
        return "not a valid WAVE file";
    case AudioStatus::FileTooLarge:
        return "file too large";
    case AudioStatus::IoError:
        return "input/output error";
    case AudioStatus::FileClosed:
        return "file closed";
    case AudioStatus::QueueDisposed:
        return "queue disposed";
    case AudioStatus::BufferNotFromQueue:
        return "buffer does not belong to this queue";
    case AudioStatus::BufferAlreadyEnqueued:
        return "buffer already enqueued";
    case AudioStatus::BufferTooSmall:
        return "buffer too small";
    case AudioStatus::DeviceUnavailable:
        return "audio device unavailable";
    case AudioStatus::PermissionDenied:
        return "permission denied";
    }
    // Reached only by a value outside the enumerators, such as one cast from an arbitrary integer.
    return "unknown audio status";
}

} // namespace platform
