// Interface sounds by number, the players kept until they finish, the
// volume announcements and the permission answer, on the virtual clock with
// the simulated speaker.
#include "platform_audio/AudioTestSupport.h"
#include "support/LogCapture.h"

#include "app/services/LocalizationManager.h"
#include "app/services/SoundManager.h"
#include "app/services/VolumeManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/AudioSystem.h"

#include <optional>
#include <thread>

namespace {

class SoundManagerTest : public audiotest::VirtualClockTest {
protected:
    void SetUp() override {
        VirtualClockTest::SetUp();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated({}, speaker));
    }
    void TearDown() override {
        SoundManager::shared().stopAll();
        platform::AudioSystem::configure(platform::AudioConfiguration::simulated());
        VirtualClockTest::TearDown();
    }
    audiotest::ScratchDirectory dir;
    const std::string speaker = dir.file("speaker.wav");
    testsupport::LogCapture log;
};

TEST_F(SoundManagerTest, OverlappingSoundsAreKeptUntilEachFinishes) {
    auto& sounds = SoundManager::shared();
    auto first = sounds.play(SoundManager::kUserConnected);
    audiotest::runVirtual(0.1);
    auto second = sounds.play(SoundManager::kUserConnected);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->volume(), 1.0f);
    EXPECT_EQ(sounds.players().size(), 2u);
    EXPECT_EQ(platform::AudioPlayer::playingCount(), 2);
    first.reset();
    second.reset();
    ASSERT_TRUE(audiotest::runVirtualUntil([&] { return sounds.players().empty(); }, 3));
    EXPECT_EQ(platform::AudioPlayer::playingCount(), 0);
    EXPECT_GT(platform::AudioSystem::simulatedSpeakerFrames(), 0);
}

TEST_F(SoundManagerTest, EveryTableSoundPlaysAndUnknownIdsPlayNothing) {
    auto& sounds = SoundManager::shared();
    for (int id : {6, 36, 37, 40, 41, 42}) {
        EXPECT_TRUE(sounds.play(id)) << id;
    }
    EXPECT_EQ(sounds.players().size(), 6u);
    sounds.stopAll();
    EXPECT_TRUE(sounds.players().empty());
    EXPECT_EQ(platform::AudioPlayer::playingCount(), 0);
    sounds.stopAll(); // nothing to stop
    for (int id : {14, -1, 68, 1000}) {
        EXPECT_FALSE(sounds.play(id)) << id;
    }
    EXPECT_TRUE(log.contains("Error playing sound at path: "));
    EXPECT_FALSE(sounds.playSound("no_such_file.aif"));
    EXPECT_TRUE(log.contains("Error playing sound at path: no_such_file.aif"));
    EXPECT_FALSE(sounds.playItemSound("nothing"));
    EXPECT_TRUE(sounds.players().empty());
}

TEST_F(SoundManagerTest, ASoundOnlyInTheMainBundlePlaysWhateverTheLanguage) {
    LocalizationManager::sharedInstance().setLanguage("fr");
    auto player = SoundManager::shared().playSound("wt_speak.aif", 2);
    ASSERT_TRUE(player);
    EXPECT_EQ(player->numberOfLoops(), 2);
    LocalizationManager::sharedInstance().resetLocalization();
    SoundManager::shared().stop(player);
    EXPECT_TRUE(SoundManager::shared().players().empty());
}

TEST_F(SoundManagerTest, BackgroundMusicLoopsQuietlyOutsideThePlayers) {
    auto& sounds = SoundManager::shared();
    sounds.playBackgroundMusic();
    ASSERT_TRUE(sounds.backgroundMusic());
    EXPECT_EQ(sounds.backgroundMusic()->volume(), 0.2f);
    EXPECT_LT(sounds.backgroundMusic()->numberOfLoops(), 0);
    EXPECT_TRUE(sounds.players().empty());
    audiotest::runVirtual(3.0);
    EXPECT_TRUE(sounds.backgroundMusic()->isPlaying());
    sounds.stopAll();
    EXPECT_TRUE(sounds.backgroundMusic()->isPlaying());
    sounds.stopBackgroundMusic();
    EXPECT_FALSE(sounds.backgroundMusic()->isPlaying());
    sounds.resumeBackgroundMusic();
    EXPECT_TRUE(sounds.backgroundMusic()->isPlaying());
    sounds.stopBackgroundMusic();
}

TEST_F(SoundManagerTest, ThePermissionAnswerComesLaterOnTheMainThread) {
    for (bool granted : {true, false}) {
        platform::AudioSession::shared().setRecordPermissionGranted(granted);
        std::optional<bool> answer;
        const auto caller = std::this_thread::get_id();
        SoundManager::shared().requestRecordingPermission([&](bool yes) {
            EXPECT_TRUE(std::this_thread::get_id() == caller);
            answer = yes;
        });
        EXPECT_FALSE(answer); // never inside the call
        ASSERT_TRUE(audiotest::deliverSessionAnswersUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, granted);
    }
    platform::AudioSession::shared().setRecordPermissionGranted(true);
}

TEST_F(SoundManagerTest, VolumeChangesAreAnnouncedUnlessPaused) {
    auto& session = platform::AudioSession::shared();
    session.setOutputVolume(0.5f);
    VolumeManager volume;
    std::vector<double> announced;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VolumeManager::kVolumeDidChangeNotification, nullptr,
        [&](const platform::Notification& notification) {
            EXPECT_FALSE(notification.object);
            announced.push_back(notification.userInfo[VolumeManager::kVolumeKey].doubleValue());
        });
    session.setOutputVolume(0.1f);
    ASSERT_TRUE(audiotest::deliverSessionAnswersUntil([&] { return !announced.empty(); }));
    EXPECT_NEAR(announced[0], 0.1, 1e-6);
    EXPECT_NEAR(volume.currentVolume(), 0.1, 1e-6);

    volume.pauseDetection();
    session.setOutputVolume(0.3f);
    ASSERT_TRUE(audiotest::deliverSessionAnswersUntil([&] { return log.contains("volume changed!") && log.lines().size() >= 2; }));
    session.drain();
    audiotest::drainRunLoop();
    EXPECT_EQ(announced.size(), 1u);
    volume.resumeDetection();
    session.setOutputVolume(0.9f);
    ASSERT_TRUE(audiotest::deliverSessionAnswersUntil([&] { return announced.size() == 2; }));
    EXPECT_NEAR(announced[1], 0.9, 1e-6);

    // After clean-up nothing more is heard.
    volume.cleanUp();
    session.setOutputVolume(0.2f);
    session.drain();
    audiotest::drainRunLoop();
    EXPECT_EQ(announced.size(), 2u);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    session.setOutputVolume(1.0f);
}

} // namespace

TEST_F(SoundManagerTest, WhileMutedNoInterfaceSoundStarts) {
    auto& sounds = SoundManager::shared();
    sounds.setMuted(true);
    EXPECT_FALSE(sounds.play(SoundManager::kUserConnected));
    EXPECT_FALSE(sounds.playSound("pop1.mp3"));
    sounds.playBackgroundMusic();
    EXPECT_FALSE(sounds.backgroundMusic());
    EXPECT_TRUE(sounds.players().empty());
    EXPECT_EQ(platform::AudioPlayer::playingCount(), 0);
    EXPECT_EQ(platform::AudioSystem::simulatedSpeakerFrames(), 0) << "the speaker heard nothing";
    sounds.setMuted(false);
    EXPECT_TRUE(sounds.play(SoundManager::kUserConnected)) << "unmuted again";
}
