#pragma once
// The interface sounds, played by number from the sound table (or by file
// name), looked up first in the chosen language's folder and then in the
// main bundle. Every player it starts stays alive until it finishes or is
// stopped. It also asks for permission to record. Main thread only (checked
// in debug builds); the permission answer comes on the main thread too.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class AudioPlayer;
class Bundle;
} // namespace platform

class SoundManager {
public:
    using PlayerPtr = std::shared_ptr<platform::AudioPlayer>;

    // Numbers of the table's sounds this application plays.
    enum Sound : int {
        kOpenSlidingDoor = 6,
        kPop1 = 36,
        kPop2 = 37,
        kZebloTalk = 40,
        kUserConnected = 41,
        kUserDisconnected = 42,
    };

    static SoundManager& shared();

    // The table row of an id: its file ("" when the id has none) and volume.
    struct Row {
        const char* file;
        float volume;
    };
    static Row soundForId(int id);

    // Plays "name.ext": configure runs before it starts; failed when it cannot be made.
    PlayerPtr playSoundAtPath(const std::string& fileName,
                              const std::function<void(platform::AudioPlayer&)>& configure,
                              const std::function<void()>& failed);
    PlayerPtr play(int id);
    void playBackgroundMusic();
    void stopBackgroundMusic();
    void resumeBackgroundMusic();
    PlayerPtr playItemSound(const std::string& item);
    PlayerPtr playSound(const std::string& fileName) { return playSound(fileName, 0); }
    PlayerPtr playSound(const std::string& fileName, int numberOfLoops);
    void stopAll();
    void stop(const PlayerPtr& player);
    // The answer (true: granted) comes on the main thread, never inside the call.
    void requestRecordingPermission(std::function<void(bool granted)> answer);

    const std::vector<PlayerPtr>& players() const { return players_; }
    // While muted no interface sound is started (playing gives no player, as
    // for a missing sound); for runs that listen to the walkie-talkie alone.
    void setMuted(bool muted);
    const PlayerPtr& backgroundMusic() const { return backgroundMusic_; }

private:
    SoundManager() = default;
    void keep(platform::AudioPlayer& player);
    void audioPlayerDidFinishPlaying(platform::AudioPlayer& player);

    std::vector<PlayerPtr> players_;
    PlayerPtr backgroundMusic_;
    bool muted_ = false;
};
