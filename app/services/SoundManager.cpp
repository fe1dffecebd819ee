/*
 * Starts interface sounds and one background track, all through playSoundAtPath(), which finds the
 * file, lets the caller configure the player and then starts it. play() and playSound() also
 * register their players in players_ by way of keep(); the finish callback, stop() or stopAll()
 * takes them out again. The background track is held apart in backgroundMusic_, so stopAll() does
 * not touch it. Calls must come on the main thread, since the list and the mute flag have no lock.
 */
#include "app/services/SoundManager.h"

#include "app/services/LocalizationManager.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/SequenceAffinity.h"

#include <algorithm>
#include <array>

namespace {

constexpr const char* kBackgroundMusic = "dufus_cartoon_mallet_melody_3_to_14_loop.mp3";
constexpr float kBackgroundMusicVolume = 0.2f;

// The sound table. Its other rows are sounds of other products that this
// application never plays; they have no file here.
constexpr std::array<std::pair<int, SoundManager::Row>, 6> kTable{{
    {SoundManager::kOpenSlidingDoor, {"open_sliding_door.mp3", 1.0f}},
    {SoundManager::kPop1, {"pop1.mp3", 1.0f}},
    {SoundManager::kPop2, {"pop2.mp3", 1.0f}},
    {SoundManager::kZebloTalk, {"zeblo_talk.mp3", 1.0f}},
    {SoundManager::kUserConnected, {"user_connected.aif", 1.0f}},
    {SoundManager::kUserDisconnected, {"user_disconnected.aif", 1.0f}},
}};

// Null when the bundle has no such resource, which lets the caller go on to the next bundle.
std::shared_ptr<platform::AudioPlayer> playerFor(const platform::Bundle& bundle, const std::string& name,
                                                 const std::string& type) {
    const auto path = bundle.pathForResource(name, type);
    return path ? platform::AudioPlayer::fromFile(*path) : nullptr;
}

} // namespace

SoundManager& SoundManager::shared() {
    // Never deleted, so the bare this captured by the finish callbacks stays valid until the
    // process ends.
    static SoundManager* manager = new SoundManager();
    return *manager;
}

SoundManager::Row SoundManager::soundForId(int id) {
    for (const auto& [number, row] : kTable)
        if (number == id)
            return row;
    // An unknown id is no error here: the empty file name makes playSoundAtPath() log the failure
    // and return null.
    return {"", 1.0f};
}

SoundManager::PlayerPtr
SoundManager::playSoundAtPath(const std::string& fileName,
                              const std::function<void(platform::AudioPlayer&)>& configure,
                              const std::function<void()>& failed) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    // Muting is not a failure: neither configure nor failed runs.
    if (muted_)
        return nullptr;
    const size_t dot = fileName.find('.');
    const std::string name = fileName.substr(0, dot);
    // The type runs from the first dot to the next one or the end: "pop1.mp3" gives "pop1" and
    // "mp3", while "a.b.c" gives "a" and "b".
    const std::string type = dot == std::string::npos
                                 ? std::string()
                                 : fileName.substr(dot + 1, fileName.find('.', dot + 1) - dot - 1);
    PlayerPtr player;
    // A name such as ".mp3" has nothing before the dot, so both lookups are skipped and it counts
    // as missing.
    if (!name.empty()) {
        player = playerFor(LocalizationManager::sharedInstance().bundle(), name, type);
        if (!player)
            player = playerFor(platform::Bundle::main(), name, type);
    }
    if (!player) {
        platform::Log::writeFormat("Error playing sound at path: %s", fileName.c_str());
        if (failed)
            failed();
        return nullptr;
    }
    // Volume, loops and the finish handler must be in place before the sound starts; a handler set
    // later could miss the end of a very short clip.
    if (configure)
        configure(*player);
    player->play();
    return player;
}

void SoundManager::keep(platform::AudioPlayer& player) {
    player.setFinished(
        [this](platform::AudioPlayer& finished, bool) { audioPlayerDidFinishPlaying(finished); });
    // Shares ownership with the pointer handed to the caller, so the sound plays on when the
    // caller drops that pointer.
    players_.push_back(player.shared_from_this());
}

SoundManager::PlayerPtr SoundManager::play(int id) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    const Row row = soundForId(id);
    return playSoundAtPath(
        row.file,
        [this, volume = row.volume](platform::AudioPlayer& player) {
            player.setVolume(volume);
            keep(player);
        },
        [] {});
}

void SoundManager::playBackgroundMusic() {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    // When muted, or when the file cannot be played, this stores null, and stopping or resuming
    // the music then does nothing.
    backgroundMusic_ = playSoundAtPath(kBackgroundMusic,
                                       [](platform::AudioPlayer& player) {
                                           player.setVolume(kBackgroundMusicVolume);
                                           player.setNumberOfLoops(-1);
                                       },
                                       {});
}

void SoundManager::stopBackgroundMusic() {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    // The stopped player stays in backgroundMusic_, so that resumeBackgroundMusic() can start the
    // same one again.
    if (backgroundMusic_ && backgroundMusic_->isPlaying())
        backgroundMusic_->stop();
}

void SoundManager::resumeBackgroundMusic() {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    if (backgroundMusic_ && !backgroundMusic_->isPlaying())
        backgroundMusic_->play();
}

SoundManager::PlayerPtr SoundManager::playItemSound(const std::string& item) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    return playSound("i_" + item + ".mp3");
}

SoundManager::PlayerPtr SoundManager::playSound(const std::string& fileName, int numberOfLoops) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    return playSoundAtPath(
        fileName,
        [this, numberOfLoops](platform::AudioPlayer& player) {
            player.setNumberOfLoops(numberOfLoops);
            keep(player);
        },
        [] {});
}

void SoundManager::stopAll() {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    // The list is moved out first, so a finish callback that runs during stop() erases from
    // players_ and not from the vector this loop walks.
    auto stopping = std::move(players_);
    // A moved-from vector may hold anything valid, so it is emptied explicitly.
    players_.clear();
    for (const auto& player : stopping)
        player->stop();
}

void SoundManager::stop(const PlayerPtr& player) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    if (!player)
        return;
    player->stop();
    // A player that is not in the list, such as the background music, is still stopped; the erase
    // then finds nothing.
    std::erase(players_, player);
}

void SoundManager::audioPlayerDidFinishPlaying(platform::AudioPlayer& player) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    // The callback hands over a reference, so the entry is found by address. A player already
    // taken out by stop() or stopAll() matches nothing.
    std::erase_if(players_, [&](const PlayerPtr& kept) { return kept.get() == &player; });
}

void SoundManager::requestRecordingPermission(std::function<void(bool granted)> answer) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    // The session answers on its own thread; the caller's steps belong to the main thread.
    platform::AudioSession::shared().requestRecordPermission([answer = std::move(answer)](bool granted) {
        platform::DispatchQueue::main()->async([answer, granted] {
            // With an empty answer the permission is still requested and the result is dropped.
            if (answer)
                answer(granted);
        });
    });
}

void SoundManager::setMuted(bool muted) {
    WT_ASSERT_ON_MAIN_THREAD("SoundManager");
    // Affects later starts; a sound that is already playing goes on.
    muted_ = muted;
}
