/*
 * Runs the turns of a character that waits, listens to a talker, repeats the recording through a
 * voice effect, replies with a random clip and waits again. Outside events arrive through the
 * public methods; enter() switches the mode and starts what belongs to it, and the replay timer
 * and the players' finish callbacks bring about the later steps. The screen is a weakly held
 * presenter, while sounds, files and volume come through optional service hooks. Timer, player and
 * volume callbacks hold weak references and do nothing once the controller is gone. The sequence
 * assertions require these events to arrive on the controller's own sequence.
 */
#include "app/session/CharacterModeController.h"

#include "app/session/CallIfSet.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/Timer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <utility>

namespace session {

using platform::Log;
using Pose = CharacterModePresenter::Pose;

namespace {

constexpr const char* kCharacterObject = "CharacterModeController";

std::string clipName(const std::string& prefix, int number) {
    return prefix + std::to_string(number) + ".mp3";
}

// A time the audio engine measured, as a replay can use it: not negative, 0 when unknown.
float usableSeconds(float seconds) {
    // Infinity would pass through max() and give a timer that never fires, so it becomes 0 first;
    // -0.5 also gives 0, and 2.5 stays 2.5.
    return std::isfinite(seconds) ? std::max(0.0f, seconds) : 0.0f;
}

} // namespace

std::shared_ptr<CharacterModeController> CharacterModeController::create(Services services) {
    // The object must be owned by a shared pointer: otherwise weak_from_this() is empty and the
    // timer, player and volume callbacks would do nothing.
    return std::shared_ptr<CharacterModeController>(new CharacterModeController(std::move(services)));
}

CharacterModeController::CharacterModeController(Services services) : services_(std::move(services)) {}

CharacterModeController::~CharacterModeController() {
    stopWatchingVolume();
    if (replayEnd_)
        replayEnd_->invalidate();
    for (const auto& player : {invitation_, reply_}) {
        if (player) {
            // invitationPlayer() and replyPlayer() hand these pointers out, so a player can
            // outlive the controller; it is detached and silenced here.
            player->setFinished(nullptr);
            player->stop();
        }
    }
    stopReplay();
}

void CharacterModeController::setPresenter(std::weak_ptr<CharacterModePresenter> presenter) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    presenter_ = std::move(presenter);
}

void CharacterModeController::setClips(Clips clips) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    clips_ = std::move(clips);
}

const CharacterModeController::Clips& CharacterModeController::clips() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return clips_;
}

int CharacterModeController::mode() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return mode_;
}

unsigned CharacterModeController::characterType() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return characterType_;
}

bool CharacterModeController::volumeTooLow() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return volumeTooLow_;
}

const std::shared_ptr<platform::AudioPlayer>& CharacterModeController::invitationPlayer() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return invitation_;
}

const std::shared_ptr<platform::AudioPlayer>& CharacterModeController::replyPlayer() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return reply_;
}

bool CharacterModeController::replaying() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return replaying_;
}

bool CharacterModeController::replayEndPending() const {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    return replayEnd_ && replayEnd_->isValid();
}

bool CharacterModeController::knownType(unsigned type) {
    // characterType_ later indexes the clip prefixes and selects the pitch, so each assignment to
    // it in this code passes this check first.
    if (type <= 1)
        return true;
    Log::writeFormat("character type %u not supported", type);
    return false;
}

// --- The character events --------------------------------------------------------

bool CharacterModeController::characterChosen(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    if (!knownType(type))
        return false;
    watchVolume();
    // Without a currentVolume hook the volume counts as high enough.
    volumeTooLow_ = services_.currentVolume && services_.currentVolume() < kLowVolume;
    if (auto screen = presenter())
        screen->showLowVolume(volumeTooLow_);
    characterType_ = type;
    // Through "none", so that the same character chosen again waits afresh.
    enter(kModeNone);
    enter(kModeWaiting);
    return true;
}

void CharacterModeController::talkWillStart() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    // While waiting there is no replay or reply to abort; an invitation still playing is stopped
    // when talkStarted() enters the listening mode.
    if (mode_ == kModeListening || mode_ == kModeRepeating || mode_ == kModeReplying) {
        reset();
        Log::write("ABORT! ABORT! NEW RECORDING STARTS RIGHT NOW!");
    }
}

void CharacterModeController::talkStarted(unsigned type) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    // An unsupported type leaves the earlier character in place. Listening begins all the same,
    // and characterPlayed receives the number as it came.
    if (knownType(type))
        characterType_ = type;
    enter(kModeListening);
    callIfSet(services_.characterPlayed, type);
}

void CharacterModeController::audioDetected() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    pose(Pose::kWaiting);
}

void CharacterModeController::talkEnded(unsigned type, const std::string& recording, float startSeconds,
                                        float lengthSeconds) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    if (knownType(type))
        characterType_ = type;
    // Stored before the mode changes, because entering kModeRepeating runs replay() at once and
    // replay() reads these three.
    recording_ = recording;
    startSeconds_ = startSeconds;
    lengthSeconds_ = lengthSeconds;
    enter(kModeRepeating);
}

void CharacterModeController::talkEndedSilent() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    // Goes straight back to waiting: there is nothing to repeat, so neither replay nor reply
    // follows.
    enter(kModeWaiting);
}

void CharacterModeController::reset() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    // Watching the volume ends here as well, and begins again with the next characterChosen(). The
    // mode itself is left as it was.
    stopWatchingVolume();
    stopPlayers();
    stopReplay();
    // A timer left running would call replayEnded() and, with the mode still kModeRepeating, start
    // a reply after the stop.
    if (replayEnd_)
        replayEnd_->invalidate();
    if (auto screen = presenter())
        screen->showStopped();
}

// --- States ------------------------------------------------------------------------

void CharacterModeController::enter(int mode) {
    // Entering the present mode again does not restart its sound, which is why characterChosen()
    // passes through kModeNone.
    if (mode == mode_)
        return;
    // Set before the switch, since the steps below can change the mode again: answer() without a
    // playable clip calls enter(kModeWaiting) from inside this call.
    mode_ = mode;
    if (auto screen = presenter())
        screen->showMode(mode);
    switch (mode) {
    case kModeListening:
        // Stops the invitation and the reply only. A running replay is ended by the reset() in
        // talkWillStart(), which therefore belongs before talkStarted().
        stopPlayers();
        break;
    case kModeRepeating:
        replay();
        break;
    case kModeReplying:
        answer();
        break;
    default:
        break;
    }
}

void CharacterModeController::pose(Pose pose) {
    if (auto screen = presenter())
        screen->showPose(pose);
}

// --- Sounds ------------------------------------------------------------------------

void CharacterModeController::characterTapped() {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    if (mode_ != kModeWaiting)
        return;
    pose(Pose::kInviting);
    // Each invitation at most once, in a random order, until one exists: a
    // character without any invitation stays quiet instead of drawing for ever.
    std::array<int, kInvitationClips> order{};
    std::iota(order.begin(), order.end(), 1);
    const auto random = [this] { return services_.random ? services_.random() : 0u; };
    // The first random number picks the clip tried first, and the second seeds the shuffle of the
    // rest. If the remainder is 2, the first and third entries change places and clip 3 leads.
    // Without a random hook both numbers are 0 and the order is the same at each tap.
    std::swap(order[0], order[random() % kInvitationClips]);
    std::shuffle(order.begin() + 1, order.end(), std::mt19937(random()));
    const std::string& prefix = clips_.invitationPrefix[characterType_];
    for (int number : order) {
        const std::string name = clipName(prefix, number);
        Log::writeFormat("trying filename %s", name.c_str());
        // Without a clipExists hook no clip counts as present, and the loop runs through to the
        // waiting pose below.
        if (!services_.clipExists || !services_.clipExists(name))
            continue;
        Log::writeFormat("selected random filename was %s", name.c_str());
        // Once replaced, the old player would no longer be known to playerFinished() or
        // stopPlayers(), so it is stopped while still at hand.
        if (invitation_)
            invitation_->stop();
        invitation_ = play(name);
        // No finish callback will come to restore the pose, so that happens here. The remaining
        // clips are not tried: the search ends at the first one that exists.
        if (!invitation_)
            pose(Pose::kWaiting);
        return;
    }
    Log::writeFormat("no invitation clip %s1 ... %s%d.mp3", prefix.c_str(), prefix.c_str(), kInvitationClips);
    pose(Pose::kWaiting);
}

// The recording through the voice effect, replayed at the character's pitch
// until the clip's length and its tail have passed.
void CharacterModeController::replay() {
    const auto processed = services_.processRecording
                               ? services_.processRecording(recording_, kEffectSemitones, kEffectWetness, kEffectGain)
                               : std::nullopt;
    // Without a processed recording nothing is heard, yet the timer below still runs, so the reply
    // comes after the same wait.
    if (processed) {
        // The replay starts at the clip's first loud moment: the end counts
        // the clip's length from there, so a clip played from its beginning
        // would be cut off before the words of a child who waited before
        // speaking.
        callIfSet(services_.startReplay, *processed, characterType_ == 0 ? kBoySemitones : kGirlSemitones,
                  usableSeconds(startSeconds_));
        replaying_ = true;
    }
    // An earlier timer could otherwise cut this replay short: replayEnded() looks only at the
    // mode, which is the same for both.
    if (replayEnd_)
        replayEnd_->invalidate();
    std::weak_ptr<CharacterModeController> weak = weak_from_this();
    // A length of 2.5 seconds waits 2.5 plus the tail; an unknown length waits for the tail alone.
    // The weak pointer keeps the timer from prolonging the controller's life.
    replayEnd_ = platform::Timer::scheduled(double(usableSeconds(lengthSeconds_)) + kReplayTailSeconds, false,
                                            [weak](platform::Timer&) {
                                                auto self = weak.lock();
                                                if (!self)
                                                    return;
                                                WT_ASSERT_ON_SEQUENCE(self->sequence_, kCharacterObject);
                                                self->replayEnded();
                                            });
}

void CharacterModeController::replayEnded() {
    stopReplay();
    // Only the replay it belongs to moves on to the reply.
    if (mode_ == kModeRepeating)
        enter(kModeReplying);
}

// A random gibberish clip of the character; without one the character waits again.
void CharacterModeController::answer() {
    if (reply_)
        reply_->stop();
    // The remainder starts at 0 and the clip numbers at 1: a random value of 0, also used when
    // there is no hook, gives clip 1.
    const int number = int((services_.random ? services_.random() : 0u) % kGibberishClips) + 1;
    reply_ = play(clipName(clips_.gibberishPrefix[std::min(characterType_, 1u)], number));
    // With no player there is no finish callback to end the reply, so the mode would otherwise
    // stay at kModeReplying.
    if (!reply_)
        enter(kModeWaiting);
}

std::shared_ptr<platform::AudioPlayer> CharacterModeController::play(const std::string& clip) {
    auto player = services_.openPlayer ? services_.openPlayer(clip) : nullptr;
    if (!player)
        return nullptr;
    std::weak_ptr<CharacterModeController> weak = weak_from_this();
    // Set before play(), so that even the end of a very short clip is reported.
    player->setFinished([weak](platform::AudioPlayer& finished, bool) {
        if (auto self = weak.lock())
            self->playerFinished(finished);
    });
    // A player that refuses to start is dropped, so callers see the same null as for a clip that
    // could not be opened.
    if (!player->play()) {
        Log::writeFormat("could not play %s", clip.c_str());
        return nullptr;
    }
    return player;
}

void CharacterModeController::playerFinished(platform::AudioPlayer& finished) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    // Compared by identity: the late end of a player that has since been replaced matches neither
    // and changes nothing.
    if (&finished == reply_.get())
        enter(kModeWaiting);
    else if (&finished == invitation_.get())
        pose(Pose::kWaiting);
}

void CharacterModeController::stopPlayers() {
    for (const auto& player : {invitation_, reply_})
        if (player)
            player->stop();
}

void CharacterModeController::stopReplay() {
    // replayEnded(), reset() and the destructor can all come here for one replay; the flag lets
    // the hook run just once.
    if (replaying_)
        callIfSet(services_.stopReplay);
    replaying_ = false;
}

// --- Volume ------------------------------------------------------------------------

void CharacterModeController::watchVolume() {
    // Ends an earlier watch first, so choosing characters repeatedly never leaves two watches
    // started from here.
    stopWatchingVolume();
    if (!services_.startWatchingVolume)
        return;
    std::weak_ptr<CharacterModeController> weak = weak_from_this();
    services_.startWatchingVolume([weak](float volume) {
        if (auto self = weak.lock())
            self->volumeChanged(volume);
    });
    watchingVolume_ = true;
}

void CharacterModeController::stopWatchingVolume() {
    // The flag is set only after a watch was started, so the stop hook is not called without a
    // matching start.
    if (watchingVolume_)
        callIfSet(services_.stopWatchingVolume);
    watchingVolume_ = false;
}

void CharacterModeController::volumeChanged(float volume) {
    WT_ASSERT_ON_SEQUENCE(sequence_, kCharacterObject);
    Log::writeFormat("changed volume in callbck: %f", double(volume));
    // A volume equal to kLowVolume is still enough, as in characterChosen(). The screen is told at
    // each report, even when the answer has not changed.
    volumeTooLow_ = volume < kLowVolume;
    if (auto screen = presenter())
        screen->showLowVolume(volumeTooLow_);
}

} // namespace session
