#pragma once
// The short sound the talk button makes when pressed; a talk begins only once
// it has played out. Each press gets a new sound, so the end of an older one
// is told apart from the current one.

#include <functional>
#include <memory>
#include <string>

namespace session {

class TalkSound {
public:
    virtual ~TalkSound() = default;
    // Plays it; `finished` runs on the main thread when it has played out
    // (not after stop()).
    virtual void play(std::function<void()> finished) = 0;
    virtual void stop() = 0;
};

using TalkSoundFactory = std::function<std::shared_ptr<TalkSound>()>;

// A sound that lasts `seconds` and plays nowhere: the talk button's timing
// without a loudspeaker (headless runs and tests).
TalkSoundFactory quietTalkSound(double seconds);

// The sound file of the main bundle ("name.ext"), played on the speaker. When
// it cannot be played the sound counts as played out at once, so a missing
// file never keeps a talk from starting.
TalkSoundFactory bundledTalkSound(std::string fileName);

} // namespace session
