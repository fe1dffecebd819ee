/*
 * Routes each clip through a single lazily made OpenALPlayer: OpenAL is opened if inactive, then
 * the clip is loaded, then started.
 */
#include "app/audio/RDDistortPlayer.h"

#include "app/audio/OpenALPlayer.h"
#include "platform/foundation/Log.h"

namespace {
// Set along with the static below, so teardown can tell that no player was ever made without
// making one.
OpenALPlayer* sharedPlayer = nullptr;
}

OpenALPlayer& RDDistortPlayer::sharedOpenALPlayerWithInitialPaths(const std::vector<std::string>& paths) {
    static OpenALPlayer* player = (sharedPlayer = new OpenALPlayer(paths));
    return *player;
}

void RDDistortPlayer::playWithPath(const std::string& path, int semitones, float startSeconds) {
    OpenALPlayer& player = sharedOpenALPlayerWithInitialPaths({path});
    if (!player.openALIsActive()) {
        platform::Log::write("OpenAL is not active, so activating it");
        player.initOpenAL();
        player.initSources();
    }
    // Needed on every play, because the player's constructor saw only the first clip's path.
    player.initBuffers({path});
    player.playBufferWithPitch(0, OpenALPlayer::pitchForTone(uint16_t(semitones)), startSeconds);
}

void RDDistortPlayer::teardown() {
    if (sharedPlayer)
        sharedPlayer->teardownOpenAL();
}
