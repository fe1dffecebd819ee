// The mode and the talk button's steps. The multi-player protocol is in
// WalkieTalkieMultiplayer.cpp.
#include "app/screens/WalkieTalkieView.h"

#include "app/audio/AudioEngine.h"
#include "app/networking/NetworkManager.h"
#include "app/screens/MainThreadDelay.h"
#include "app/screens/PeerCommand.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/DispatchQueue.h"

namespace screens {

std::shared_ptr<WalkieTalkieView> WalkieTalkieView::create() {
    return std::shared_ptr<WalkieTalkieView>(new WalkieTalkieView());
}

WalkieTalkieView::~WalkieTalkieView() {
    teardownMultiplayer();
    platform::Log::write("dealloc: WalkieTalkieView");
}

void WalkieTalkieView::setAudioRecordingPath(const std::string& path) {
    audioRecordingPath_ = path;
    audioEngine_ = std::make_shared<app::AudioEngine>(path);
    audioEngine_->setDelegate(weak_from_this());
}

void WalkieTalkieView::setWalkieTalkieMode(int mode) {
    walkieTalkieMode_ = mode;
    switch (mode) {
    case kModeBoy:
    case kModeGirl:
    case kModeVoiceMessage:
        teardownMultiplayer();
        speakButtonEnabled_ = true;
        break;
    case kModeMultiPlayer:
        speakButtonEnabled_ = true;
        if (audioEngine_)
            audioEngine_->stopAll();
        configMultiplayer();
        networkManager_->broadcastCommand(peer_command::kPeerChannelUpdated, peer_command::channelPayload());
        updatePeersInMyChannel();
        break;
    default:
        platform::Log::writeFormat("model :%ld not supported", long(mode));
    }
}

void WalkieTalkieView::notifyChannelSwitched() {
    auto receiver = delegate();
    switch (walkieTalkieMode_) {
    case kModeBoy:
    case kModeGirl:
        if (audioEngine_)
            audioEngine_->setHighQualityRecording(true);
        if (receiver)
            receiver->onCharacterChannelSelectedWithType(unsigned(walkieTalkieMode_));
        break;
    case kModeVoiceMessage:
        if (audioEngine_)
            audioEngine_->setHighQualityRecording(false);
        if (receiver)
            receiver->onEmailChannelSelected();
        break;
    case kModeMultiPlayer:
        if (receiver)
            receiver->onMultiPlayerChannelSelected();
        break;
    default:
        platform::Log::writeFormat("model :%ld not supported", long(walkieTalkieMode_));
    }
}

void WalkieTalkieView::updateSpeakEnabled(bool enabled) {
    speakButtonEnabled_ = enabled;
    updateOtherButtonsEnabled(enabled);
}

void WalkieTalkieView::updateOtherButtonsEnabled(bool enabled) {
    otherButtonsEnabled_ = enabled;
}

// --- The talk button ---------------------------------------------------------

void WalkieTalkieView::onSpeakButtonPushed() {
    const uint64_t press = ++press_;
    pressPending_ = true;
    releasedBeforeTalk_ = false;
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    // The answer comes on the session's thread; the steps after it belong to the main thread.
    platform::AudioSession::shared().requestRecordPermission([weak, press](bool granted) {
        platform::DispatchQueue::main()->async([weak, press, granted] {
            if (auto self = weak.lock())
                self->recordPermissionAnswered(press, granted);
        });
    });
}

void WalkieTalkieView::recordPermissionAnswered(uint64_t press, bool granted) {
    if (press != press_ || !pressPending_)
        return;
    if (!granted) {
        platform::Log::write("RECORD NOT AUTHORIZED");
        const std::string application =
            platform::Bundle::main().objectForInfoDictionaryKey("CFBundleName").stringOr("walkie-talkie");
        platform::Log::write(
            "Unable to record: Please allow " + application +
            " to access your microphone from your device menu: \"Settings\"->\"Privacy\"->\"Microphone\".");
        pressPending_ = false;
        if (releasedBeforeTalk_)
            releaseTalk();
        return;
    }
    platform::Log::write("RECORD AUTHORIZED");
    prepareAudioRecording();
}

void WalkieTalkieView::prepareAudioRecording() {
    playSpeakButtonPushedSound();
    updateOtherButtonsEnabled(false);
}

void WalkieTalkieView::playSpeakButtonPushedSound() {
    if (speakPushedPlayer_)
        speakPushedPlayer_->stop();
    auto sound = talkSoundFactory_();
    speakPushedPlayer_ = sound;
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    std::weak_ptr<TalkSound> weakSound = sound;
    sound->play([weak, weakSound] {
        auto self = weak.lock();
        auto played = weakSound.lock();
        if (self && played)
            self->talkSoundDidFinish(played);
    });
}

void WalkieTalkieView::talkSoundDidFinish(const std::shared_ptr<TalkSound>& sound) {
    if (sound != speakPushedPlayer_ || !pressPending_)
        return;
    pressPending_ = false;
    startTalk();
    // Let go while the talk sound played: the talk ends as if released now,
    // so the microphone never streams without the button held.
    if (releasedBeforeTalk_)
        releaseTalk();
}

void WalkieTalkieView::startTalk() {
    if (walkieTalkieMode_ != kModeMultiPlayer) {
        platform::Log::writeFormat("model :%d not supported", walkieTalkieMode_);
        return;
    }
    antennaWaveShown_ = true;
    sendToPeersInMyChannel(peer_command::kPeerWillStartAudio);
    if (audioEngine_)
        audioEngine_->startRecordingToNetwork();
    if (auto receiver = delegate())
        receiver->onNetworkSendingDidStart();
}

void WalkieTalkieView::onSpeakButtonReleased() {
    if (pressPending_) {
        releasedBeforeTalk_ = true;
        return;
    }
    releaseTalk();
}

void WalkieTalkieView::releaseTalk() {
    if (walkieTalkieMode_ != kModeMultiPlayer)
        return;
    // The voice just before the release still goes out; the stop hands over
    // the last, partly filled buffer, and only then is the end announced, so
    // a listener knows at the announcement that the talk's audio is complete.
    std::weak_ptr<WalkieTalkieView> weak = weak_from_this();
    afterDelayOnMainThread(kStopSendingDelay, [weak] {
        auto self = weak.lock();
        if (!self)
            return;
        self->updateOtherButtonsEnabled(true);
        self->antennaWaveShown_ = false;
        if (self->audioEngine_)
            self->audioEngine_->stopRecordingToNetwork();
        self->sendToPeersInMyChannel(peer_command::kPeerWillFinishAudio);
        if (auto receiver = self->delegate())
            receiver->onNetworkSendingDidFinish();
    });
}

void WalkieTalkieView::sendToPeersInMyChannel(const char* command) {
    if (!networkManager_)
        return;
    const auto own = networkManager_->ownRegisteredName();
    if (!own) {
        // Between a return from the background and the next publication this device has no name to announce.
        platform::Log::write(std::string("no service name yet, not announcing ") + command);
        return;
    }
    networkManager_->broadcastCommand(command, peer_command::senderPayload(*own), peersInMyChannel_);
}

bool WalkieTalkieView::audioDetectedAboveThreshold() {
    if (auto receiver = delegate())
        receiver->onCharacterAudioDetected();
    return true;
}

} // namespace screens
