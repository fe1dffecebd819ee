/*
 * Turns a sound file into samples ready for alBufferData. The channel count is checked early where
 * the container allows it, to spare a useless decode; the decoded result then decides the OpenAL
 * format, and its samples are moved out, not copied.
 */
#include "app/audio/OpenALAudioData.h"

#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioFile.h"

#include <AL/al.h>

#include <cmath>
#include <cstdio>

std::unique_ptr<OpenALAudioData> MyGetOpenALAudioData(const std::string& path) {
    // A WAVE file's channel count is known before its samples are read.
    if (auto file = platform::AudioFile::open(path); file && file->dataFormat().channelsPerFrame > 2) {
        std::printf("MyGetOpenALAudioData - Unsupported Format, channel count is greater than stereo\n");
        return nullptr;
    }
    std::string why;
    auto audio = platform::AudioDecoder::decodeFile(path, &why);
    if (!audio) {
        std::printf("MyGetOpenALAudioData: cannot read %s: %s\n", path.c_str(), why.c_str());
        return nullptr;
    }
    // Catches files that did not open as an AudioFile above, whose channel count is known only
    // after decoding.
    if (audio->channels > 2) {
        std::printf("MyGetOpenALAudioData - Unsupported Format, channel count is greater than stereo\n");
        return nullptr;
    }
    auto data = std::make_unique<OpenALAudioData>();
    data->format = audio->channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
    data->sampleRate = int(std::lround(audio->sampleRate));
    data->samples = std::move(audio->samples);
    return data;
}
