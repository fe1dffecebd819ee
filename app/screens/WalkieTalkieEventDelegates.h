#pragma once
// What the walkie-talkie reports to the screen that shows it, one protocol
// per kind of mode. The root screen adopts all three and forwards each event
// to the mode view it belongs to. Every event comes on the main thread.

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

// The multi-player walkie-talkie.
class WalkieTalkieMultiEventDelegate {
public:
    virtual ~WalkieTalkieMultiEventDelegate() = default;
    // The mode has become multi-player (after the networking has started).
    virtual void onMultiPlayerChannelSelected() = 0;
    // A peer announced that it starts talking.
    virtual void onNetworkReceivingWillStart() = 0;
    // Playback of a peer's voice has started / finished.
    virtual void onNetworkReceivingDidStart() = 0;
    virtual void onNetworkReceivingDidFinish() = 0;
    // This device has started sending its voice.
    virtual void onNetworkSendingDidStart() = 0;
    // A listener reported that it started playing this device's voice.
    virtual void onNetworkSendingDidStartRemotePeerDidReceived() = 0;
    // This device has stopped sending.
    virtual void onNetworkSendingDidFinish() = 0;
    // A listener reported that it finished playing this device's voice.
    virtual void onNetworkSendingDidFinishRemotePeerDidFinished() = 0;
    // A greeting went to a newly connected peer.
    virtual void onPeerConnected() = 0;
    // An outgoing connection to a peer ended; no remote peer is left.
    virtual void onPeerDisconnected() = 0;
    virtual void onAllPeersDisconnected() = 0;
};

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
