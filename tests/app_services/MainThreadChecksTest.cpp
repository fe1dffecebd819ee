// The services promise the main thread: in debug builds a call from any other
// thread aborts, naming the object and the method.
#include "app/services/APIEngine.h"
#include "app/services/LocalizationManager.h"
#include "app/services/Reachability.h"
#include "app/services/SoundManager.h"
#include "app/services/VoiceMailManager.h"
#include "app/services/VolumeManager.h"

#include "support/AbortingCalls.h"

#include <gtest/gtest.h>

#include <functional>

#if WT_SEQUENCE_CHECKS

using testing_support::callFromWorker;

// Each entry pairs the expected message with a call that must abort. The object is made on the
// test's own thread and just the call under test goes through callFromWorker, so the abort comes
// from that method and not from construction.
TEST(ServiceThreadChecksDeathTest, EntryPointsCalledFromAnotherThreadAbortNamingTheObject) {
    // The messages are regular expressions, hence the doubled backslashes before literal
    // parentheses. The first entry checks the whole sentence, including both threads and their
    // ids; the others check the part that names the object and the method.
    testing_support::expectEachAborts({
        {"VolumeManager::pauseDetection called on thread 'worker' \\(tid [0-9]+\\) but VolumeManager belongs to "
         "thread '[^']+' \\(tid [0-9]+, the main thread\\)",
         [] {
             VolumeManager volume;
             callFromWorker([&] { volume.pauseDetection(); });
         }},
        {"VoiceMailManager::sendMail called on thread 'worker'",
         [] {
             auto manager = VoiceMailManager::create();
             callFromWorker([&] { manager->sendMail("Anna", "parent@example.org", "/nonexistent.wav", {}); });
         }},
        {"APIEngine::emailSend called on thread 'worker'",
         [] {
             auto engine = APIEngine::withBaseURL("https://127.0.0.1:9/");
             callFromWorker([&] { engine->emailSend(platform::Value(), {}, {}); });
         }},
        {"SoundManager::setMuted called on thread 'worker'",
         [] { callFromWorker([] { SoundManager::shared().setMuted(true); }); }},
        {"LocalizationManager::resetLocalization called on thread 'worker'",
         [] { callFromWorker([] { LocalizationManager::sharedInstance().resetLocalization(); }); }},
        {"Reachability::stopNotifier called on thread 'worker'",
         [] {
             auto reachability = Reachability::reachabilityForLocalWiFi();
             callFromWorker([&] { reachability->stopNotifier(); });
         }},
    });
    // On the main thread the same calls go through.
    VolumeManager volume;
    // Reading paused() after each call shows that the calls took effect, and did not merely return
    // without aborting.
    volume.pauseDetection();
    EXPECT_TRUE(volume.paused());
    volume.resumeDetection();
    EXPECT_FALSE(volume.paused());
}

#endif
