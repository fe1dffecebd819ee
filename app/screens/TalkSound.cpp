/*
 * Supplies a sound that plays nothing and merely reports its end on the main thread after a fixed
 * number of seconds.
 */
#include "app/screens/TalkSound.h"

#include "app/screens/MainThreadDelay.h"

namespace screens {
namespace {

class QuietTalkSound : public TalkSound, public std::enable_shared_from_this<QuietTalkSound> {
public:
    explicit QuietTalkSound(double seconds) : seconds_(seconds) {}

    void play(std::function<void()> finished) override {
        ++generation_;
        std::weak_ptr<QuietTalkSound> weak = shared_from_this();
        afterDelayOnMainThread(seconds_, [weak, generation = generation_, finished] {
            // Each play and each stop raises the count, so a delay begun earlier finds a different
            // number here and ends without calling finished.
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

} // namespace

TalkSoundFactory quietTalkSound(double seconds) {
    return [seconds] { return std::make_shared<QuietTalkSound>(seconds); };
}

} // namespace screens
