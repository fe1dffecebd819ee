// The multi-player classes promise the main thread: in debug builds a call
// from any other thread aborts, naming the object and the method.
#include "app/session/CharacterModeController.h"
#include "app/session/FriendsModeController.h"
#include "app/session/NetworkManagerMesh.h"
#include "app/session/NetworkVoice.h"
#include "app/session/VoiceMessageController.h"
#include "app/session/WalkieTalkieController.h"
#include "app/session/WalkieTalkieSession.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#include <functional>

#if WT_SEQUENCE_CHECKS

using testing_support::callFromWorker;

// Checks that the session classes abort when they are entered from a foreign thread, and that the
// message names the class, the method and the thread. Each entry pairs the expected message with a
// function that builds its object on the calling thread and moves only the one call to the worker,
// so the abort comes from that call and not from the construction. The closing lines make two of
// the calls on the main thread, to show that the thread alone makes the difference.
TEST(MainThreadChecksDeathTest, EntryPointsCalledFromAnotherThreadAbortNamingTheObject) {
    testing_support::expectEachAborts({
        {"WalkieTalkieSession::updateSpeakButtonState called on thread 'worker'",
         [] {
             auto session = session::WalkieTalkieSession::create();
             callFromWorker([&] { session->updateSpeakButtonState(); });
         }},
        {"NetworkManagerMesh::connectedPeers called on thread 'worker'",
         [] {
             session::NetworkManagerMesh mesh;
             callFromWorker([&] { mesh.connectedPeers(); });
         }},
        {"WalkieTalkieController::pressTalk called on thread 'worker'",
         [] {
             // The empty services are enough, because the thread check has to stop the call before
             // it needs any of them.
             auto controller = session::WalkieTalkieController::create({}, session::WalkieTalkieSession::create());
             callFromWorker([&] { controller->pressTalk(); });
         }},
        {"WalkieTalkieController::releaseTalk called on thread 'worker'",
         [] {
             auto controller = session::WalkieTalkieController::create({}, session::WalkieTalkieSession::create());
             callFromWorker([&] { controller->releaseTalk(); });
         }},
        {"FriendsModeController::setPresenter called on thread 'worker'",
         [] {
             auto controller = session::FriendsModeController::create({});
             callFromWorker([&] { controller->setPresenter({}); });
         }},
        {"CharacterModeController::setPresenter called on thread 'worker'",
         [] {
             auto controller = session::CharacterModeController::create({});
             callFromWorker([&] { controller->setPresenter({}); });
         }},
        {"VoiceMessageController::setPresenter called on thread 'worker'",
         [] {
             auto controller = session::VoiceMessageController::create({});
             callFromWorker([&] { controller->setPresenter({}); });
         }},
        {"WalkieTalkieSession::setVoice called on thread 'worker'",
         [] {
             auto session = session::WalkieTalkieSession::create();
             callFromWorker([&] { session->setVoice(nullptr); });
         }},
        {"EngineVoice::isPlaying called on thread 'worker'",
         [] {
             // There is no engine behind this voice, so the expected message also shows that the
             // check comes before the engine is used.
             session::EngineVoice voice(nullptr);
             callFromWorker([&] { voice.isPlaying(); });
         }},
    });
    // On the main thread the same calls go through.
    auto session = session::WalkieTalkieSession::create();
    // Reaching the next line is the test here: an abort would end the whole test program.
    session->updateSpeakButtonState();
    // A mesh that was just made and not started knows no peers, so the call returns an empty list.
    EXPECT_TRUE(session::NetworkManagerMesh().connectedPeers().empty());
}

#endif
