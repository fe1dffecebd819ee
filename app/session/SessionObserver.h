#pragma once
// What the multi-player walkie-talkie session tells the screen that shows it.
// Every event is optional: an observer overrides those it shows. Every event
// comes on the main thread.

namespace session {

class SessionObserver {
public:
    virtual ~SessionObserver() = default;
    // The mode has become multi-player (after the networking has started).
    virtual void onMultiPlayerChannelSelected() {}
    // A peer announced that it starts talking.
    virtual void onNetworkReceivingWillStart() {}
    // Playback of a peer's voice has started / finished.
    virtual void onNetworkReceivingDidStart() {}
    virtual void onNetworkReceivingDidFinish() {}
    // This device has started sending its voice.
    virtual void onNetworkSendingDidStart() {}
    // A listener reported that it started playing this device's voice.
    virtual void onNetworkSendingDidStartRemotePeerDidReceived() {}
    // This device has stopped sending.
    virtual void onNetworkSendingDidFinish() {}
    // A listener reported that it finished playing this device's voice.
    virtual void onNetworkSendingDidFinishRemotePeerDidFinished() {}
    // A greeting went to a newly connected peer.
    virtual void onPeerConnected() {}
    // An outgoing connection to a peer ended; no remote peer is left.
    virtual void onPeerDisconnected() {}
    virtual void onAllPeersDisconnected() {}
};

} // namespace session
