#pragma once
// Ready audio players for a resource of the main bundle ("name.ext") or for a
// file. The player is neither started nor given a finish callback; a missing
// or unreadable file logs "Error playing sound at path: %@" and gives null.
#include <memory>
#include <string>

namespace platform {
class AudioPlayer;
}

class AudioPlayerUtil {
public:
    static std::shared_ptr<platform::AudioPlayer> audioPlayerAtPath(const std::string& fileName);
    static std::shared_ptr<platform::AudioPlayer> audioPlayerAtURL(const std::string& filePath);
};
