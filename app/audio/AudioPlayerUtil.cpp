/*
 * Splits a resource name at its dots, looks it up in the main bundle and hands the path to the
 * file loader. A failed lookup travels on as an empty path, so a missing resource and an
 * unreadable file both end in the same log line and a null player.
 */
#include "app/audio/AudioPlayerUtil.h"

#include "platform/audio/AudioPlayer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

std::shared_ptr<platform::AudioPlayer> AudioPlayerUtil::audioPlayerAtPath(const std::string& fileName) {
    // The name up to the first ".", and the part after it up to the next one.
    const size_t dot = fileName.find('.');
    const std::string name = fileName.substr(0, dot);
    // Without a second dot the count is huge and substr clamps it to the end: "a.wav" gives "wav",
    // "a.b.c" gives "b".
    const std::string type = dot == std::string::npos
                                 ? std::string()
                                 : fileName.substr(dot + 1, fileName.find('.', dot + 1) - dot - 1);
    const auto path = platform::Bundle::main().pathForResource(name, type);
    return audioPlayerAtURL(path.value_or(std::string()));
}

std::shared_ptr<platform::AudioPlayer> AudioPlayerUtil::audioPlayerAtURL(const std::string& filePath) {
    platform::ErrorPtr error;
    auto player = filePath.empty() ? nullptr : platform::AudioPlayer::fromFile(filePath, &error);
    if (!player || error) {
        platform::Log::writeFormat("Error playing sound at path: %s", filePath.c_str());
        return nullptr;
    }
    return player;
}
