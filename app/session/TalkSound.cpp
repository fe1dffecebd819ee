/*
 * Makes two kinds of talk sound behind one interface: a timed silence and a bundled file played
 * aloud. Each factory call builds a new sound, held by shared_ptr because play() takes a weak
 * reference to itself for its timer. A generation number, changed by stop(), tells that timer
 * whether its end still counts.
 */
#include "app/session/TalkSound.h"

#include "app/audio/AudioPlayerUtil.h"
#include "app/session/MainThreadDelay.h"
#include "platform/audio/AudioPlayer.h"

namespace session {
namespace {

class QuietTalkSound : public TalkSound, public std::enable_shared_from_this<QuietTalkSound> {
public:
    explicit QuietTalkSound(double seconds) : seconds_(seconds) {}

    void play(std::function<void()> finished) override {
        ++generation_;
        std::weak_ptr<QuietTalkSound> weak = shared_from_this();
        // After a first play() the timer holds generation 1; a stop() makes the counter 2, so the
        // end is dropped. The timer doesn't keep the sound alive either: if the caller lets go of
        // it early, `finished` doesn't run.
        afterDelayOnMainThread(seconds_, [weak, generation = generation_, finished] {
            auto self = weak.lock();
            if (self && self->generation_ == generation && finished)
                finished();
        });
    }
    void stop() override { ++generation_; }

private:
    const double seconds_;
    unsigned generation_ = 0;
};

class PlayedTalkSound : public TalkSound, public std::enable_shared_from_this<PlayedTalkSound> {
public:
    explicit PlayedTalkSound(std::shared_ptr<platform::AudioPlayer> player) : player_(std::move(player)) {}

    void play(std::function<void()> finished) override {
        if (player_) {
            player_->setFinished([finished](platform::AudioPlayer&, bool) {
                if (finished)
                    finished();
            });
            // A true return leaves `finished` to the player's callback; a false one falls through
            // to the timer below.
            if (player_->play())
                return;
        }
        // Nothing to hear: played out on the next turn, as a sound of no length would be.
        std::weak_ptr<PlayedTalkSound> weak = shared_from_this();
        const unsigned generation = ++generation_;
        afterDelayOnMainThread(0, [weak, generation, finished] {
            auto self = weak.lock();
            if (self && self->generation_ == generation && finished)
                finished();
        });
    }
    void stop() override {
        ++generation_;
        if (player_)
            player_->stop();
    }

private:
    std::shared_ptr<platform::AudioPlayer> player_;
    unsigned generation_ = 0;
};

} // namespace

TalkSoundFactory bundledTalkSound(std::string fileName) {
    // The player is requested on each call of the factory, not here; play() copes with a null one.
    return [fileName] {
        return std::make_shared<PlayedTalkSound>(AudioPlayerUtil::audioPlayerAtPath(fileName));
    };
}

TalkSoundFactory quietTalkSound(double seconds) {
    return [seconds] { return std::make_shared<QuietTalkSound>(seconds); };
}

} // namespace session
