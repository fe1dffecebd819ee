#pragma once
// Hands each event of the walkie-talkie on to every observer it holds, in
// the order they were added; an observer that has gone is passed over. A
// subclass that routes an event itself overrides it. Main thread only
// (checked in debug builds).

#include "app/session/WalkieTalkieObserver.h"
#include "platform/runloop/SequenceAffinity.h"

#include <memory>
#include <vector>

namespace screens {

class WalkieTalkieObserverList : public session::WalkieTalkieObserver {
public:
    // Held weakly.
    void addObserver(std::weak_ptr<session::WalkieTalkieObserver> observer) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieObserverList");
        observers_.push_back(std::move(observer));
    }
    // From now on the events go nowhere.
    void removeAllObservers() {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieObserverList");
        observers_.clear();
    }

#define WT_TELL_EACH(event, parameters, arguments)                                                           \
    void event parameters override {                                                                         \
        tellEach([&](session::WalkieTalkieObserver& observer) { observer.event arguments; });                         \
    }
    WT_TELL_EACH(onCharacterChannelSelectedWithType, (unsigned type), (type))
    WT_TELL_EACH(onPrepareToSpeakCharacter, (unsigned type), (type))
    WT_TELL_EACH(onCharacterSpeakStarted, (unsigned type), (type))
    WT_TELL_EACH(onCharacterSpeakStopped, (unsigned type), (type))
    WT_TELL_EACH(onCharacterSpeakStoppedAndClipWasSilent, (unsigned type), (type))
    WT_TELL_EACH(onCharacterAudioDetected, (), ())
    WT_TELL_EACH(onEmailChannelSelected, (), ())
    WT_TELL_EACH(onVoiceRecordingWillStart, (), ())
    WT_TELL_EACH(onVoiceRecordingDidStart, (), ())
    WT_TELL_EACH(onVoiceRecordingDidFinish, (), ())
    WT_TELL_EACH(onVoiceRecordingDidFinishAndClipWasSilent, (), ())
    WT_TELL_EACH(onMultiPlayerChannelSelected, (), ())
    WT_TELL_EACH(onNetworkReceivingWillStart, (), ())
    WT_TELL_EACH(onNetworkReceivingDidStart, (), ())
    WT_TELL_EACH(onNetworkReceivingDidFinish, (), ())
    WT_TELL_EACH(onNetworkSendingDidStart, (), ())
    WT_TELL_EACH(onNetworkSendingDidStartRemotePeerDidReceived, (), ())
    WT_TELL_EACH(onNetworkSendingDidFinish, (), ())
    WT_TELL_EACH(onNetworkSendingDidFinishRemotePeerDidFinished, (), ())
    WT_TELL_EACH(onPeerConnected, (), ())
    WT_TELL_EACH(onPeerDisconnected, (), ())
    WT_TELL_EACH(onAllPeersDisconnected, (), ())
#undef WT_TELL_EACH

private:
    // By index: an observer may add another while it is told.
    template <class Tell> void tellEach(Tell tell) {
        WT_ASSERT_ON_SEQUENCE(sequence_, "WalkieTalkieObserverList");
        for (size_t i = 0; i < observers_.size(); ++i)
            if (auto observer = observers_[i].lock())
                tell(*observer);
    }

    WT_SEQUENCE_AFFINITY(sequence_);
    std::vector<std::weak_ptr<session::WalkieTalkieObserver>> observers_ WT_GUARDED_BY(sequence_);
};

} // namespace screens
