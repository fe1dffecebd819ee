#pragma once
// Decodes a sound file (WAVE, AIFF or MP3) into 16-bit interleaved PCM for an
// OpenAL buffer, at the file's own rate and channel count (1 or 2). Null on
// failure, with the reason printed to standard output.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct OpenALAudioData {
    std::vector<int16_t> samples;
    int format = 0; // AL_FORMAT_MONO16 or AL_FORMAT_STEREO16
    int sampleRate = 0;
    size_t byteSize() const { return samples.size() * sizeof(int16_t); }
};

std::unique_ptr<OpenALAudioData> MyGetOpenALAudioData(const std::string& path);
