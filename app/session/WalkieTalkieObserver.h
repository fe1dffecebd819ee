#pragma once
// What the walkie-talkie tells the screens that show it: the mode chosen on
// its dial, the steps of a talk in each mode and, inherited, the multi-player
// session's events. Every event is optional: an observer (a mode view, the
// root screen) overrides those it shows. Every event comes on the main thread.

#include "app/session/SessionObserver.h"

namespace session {

class WalkieTalkieObserver : public session::SessionObserver {
public:
    // The talk-to-me characters (type 0 boy, 1 girl).
    virtual void onCharacterChannelSelectedWithType(unsigned /*type*/) {}
    // A press of the talk button begins, before its talk sound.
    virtual void onPrepareToSpeakCharacter(unsigned /*type*/) {}
    virtual void onCharacterSpeakStarted(unsigned /*type*/) {}
    virtual void onCharacterSpeakStopped(unsigned /*type*/) {}
    virtual void onCharacterSpeakStoppedAndClipWasSilent(unsigned /*type*/) {}
    // The microphone hears the child while the character waits.
    virtual void onCharacterAudioDetected() {}

    // The voice message.
    virtual void onEmailChannelSelected() {}
    virtual void onVoiceRecordingWillStart() {}
    virtual void onVoiceRecordingDidStart() {}
    virtual void onVoiceRecordingDidFinish() {}
    virtual void onVoiceRecordingDidFinishAndClipWasSilent() {}
};

} // namespace session
