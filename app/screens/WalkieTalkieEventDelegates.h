#pragma once
// What the walkie-talkie reports to the screen that shows it, one protocol
// per kind of mode. The root screen adopts all three and forwards each event
// to the mode view it belongs to. Every event comes on the main thread.

#include "app/session/SessionObserver.h"

namespace screens {

// The talk-to-me characters (type 0 boy, 1 girl).
class WalkieTalkieSingleEventDelegate {
public:
    virtual ~WalkieTalkieSingleEventDelegate() = default;
    virtual void onCharacterChannelSelectedWithType(unsigned type) = 0;
    virtual void onCharacterSpeakStarted(unsigned type) = 0;
    virtual void onCharacterSpeakStopped(unsigned type) = 0;
    virtual void onCharacterSpeakStoppedAndClipWasSilent(unsigned type) = 0;
    virtual void onCharacterAudioDetected() = 0;
    // Optional; sent without asking.
    virtual void onPrepareToSpeakCharacter(unsigned) {}
};

// The voice message.
class WalkieTalkieVoiceEventDelegate {
public:
    virtual ~WalkieTalkieVoiceEventDelegate() = default;
    virtual void onEmailChannelSelected() = 0;
    virtual void onVoiceRecordingWillStart() = 0;
    virtual void onVoiceRecordingDidStart() = 0;
    virtual void onVoiceRecordingDidFinish() = 0;
    virtual void onVoiceRecordingDidFinishAndClipWasSilent() = 0;
};

// The multi-player walkie-talkie: the session's events.
using WalkieTalkieMultiEventDelegate = session::SessionObserver;

class WalkieTalkieEventDelegate : public WalkieTalkieSingleEventDelegate,
                                  public WalkieTalkieVoiceEventDelegate,
                                  public WalkieTalkieMultiEventDelegate {};

// For a host that shows only some of the modes: each template ignores one
// protocol's events, e.g. IgnoresVoiceEvents<IgnoresMultiEvents<WalkieTalkieEventDelegate>>
// leaves only the talk-to-me events to implement.
template <class Base> class IgnoresCharacterEvents : public Base {
public:
    void onCharacterChannelSelectedWithType(unsigned) override {}
    void onCharacterSpeakStarted(unsigned) override {}
    void onCharacterSpeakStopped(unsigned) override {}
    void onCharacterSpeakStoppedAndClipWasSilent(unsigned) override {}
    void onCharacterAudioDetected() override {}
};

template <class Base> class IgnoresVoiceEvents : public Base {
public:
    void onEmailChannelSelected() override {}
    void onVoiceRecordingWillStart() override {}
    void onVoiceRecordingDidStart() override {}
    void onVoiceRecordingDidFinish() override {}
    void onVoiceRecordingDidFinishAndClipWasSilent() override {}
};

template <class Base> class IgnoresMultiEvents : public Base {
public:
    void onMultiPlayerChannelSelected() override {}
    void onNetworkReceivingWillStart() override {}
    void onNetworkReceivingDidStart() override {}
    void onNetworkReceivingDidFinish() override {}
    void onNetworkSendingDidStart() override {}
    void onNetworkSendingDidStartRemotePeerDidReceived() override {}
    void onNetworkSendingDidFinish() override {}
    void onNetworkSendingDidFinishRemotePeerDidFinished() override {}
    void onPeerConnected() override {}
    void onPeerDisconnected() override {}
    void onAllPeersDisconnected() override {}
};

// The headless application, its tests and benchmarks show only the multi-player mode.
using WalkieTalkieMultiPlayerHost = IgnoresVoiceEvents<IgnoresCharacterEvents<WalkieTalkieEventDelegate>>;

} // namespace screens
