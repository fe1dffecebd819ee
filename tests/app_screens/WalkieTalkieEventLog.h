/*
 * Turns the walkie-talkie's callbacks into strings, so that a test can compare a whole sequence of
 * events with one expected list. An override does no more than pass its text to one append
 * function, and a character type follows the name after a space, as in "speakStarted 1". The list
 * grows until the test clears it, and a subclass can override a callback with an empty body to
 * keep that event out.
 */
#pragma once
// Every event of the walkie-talkie, one short name each (with the character
// type where the event has one), in the order they came.
#include "app/session/WalkieTalkieObserver.h"

#include <string>
#include <vector>

class WalkieTalkieEventLog : public session::WalkieTalkieObserver {
public:
    std::vector<std::string> events;
    void add(std::string event) { events.push_back(std::move(event)); }

    void onCharacterChannelSelectedWithType(unsigned type) override {
        add("characterChannel " + std::to_string(type));
    }
    void onCharacterSpeakStarted(unsigned type) override { add("speakStarted " + std::to_string(type)); }
    void onCharacterSpeakStopped(unsigned type) override { add("speakStopped " + std::to_string(type)); }
    // The type is dropped, so this entry cannot show whose clip was silent.
    void onCharacterSpeakStoppedAndClipWasSilent(unsigned) override { add("silent"); }
    void onCharacterAudioDetected() override { add("audioDetected"); }
    void onPrepareToSpeakCharacter(unsigned type) override { add("prepare " + std::to_string(type)); }
    void onEmailChannelSelected() override { add("emailChannel"); }
    void onVoiceRecordingWillStart() override { add("voiceWillStart"); }
    void onVoiceRecordingDidStart() override { add("voiceDidStart"); }
    void onVoiceRecordingDidFinish() override { add("voiceDidFinish"); }
    void onVoiceRecordingDidFinishAndClipWasSilent() override { add("voiceSilent"); }
    void onMultiPlayerChannelSelected() override { add("multiChannel"); }
    void onNetworkReceivingWillStart() override { add("receivingWillStart"); }
    void onNetworkReceivingDidStart() override { add("receivingDidStart"); }
    void onNetworkReceivingDidFinish() override { add("receivingDidFinish"); }
    void onNetworkSendingDidStart() override { add("sendingDidStart"); }
    // Told apart from "sendingDidStart": this one stands for the remote peer's side, as "heardOut"
    // does for the end.
    void onNetworkSendingDidStartRemotePeerDidReceived() override { add("heard"); }
    void onNetworkSendingDidFinish() override { add("sendingDidFinish"); }
    void onNetworkSendingDidFinishRemotePeerDidFinished() override { add("heardOut"); }
    void onPeerConnected() override { add("peerConnected"); }
    void onPeerDisconnected() override { add("peerDisconnected"); }
    void onAllPeersDisconnected() override { add("allPeersDisconnected"); }
};
