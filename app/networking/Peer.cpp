/*
 * Carries traffic both ways for either kind of side: commands and audio go out through the
 * subclass's sendPacket(), while received packets and the end of the side go to the weakly held
 * delegate, or nowhere once it is gone.
 */
#include "app/networking/Peer.h"

#include "app/networking/CommandArchive.h"
#include "platform/foundation/Log.h"

void Peer::broadcastCommand(const platform::Value& command) {
    const auto archive = networking::archiveCommand(command);
    if (!archive) {
        platform::Log::write("command could not be archived: " + command.description());
        return;
    }
    sendPacket(*archive, PacketHeader::kCommand);
}

void Peer::broadcastAudioData(const platform::Data& audio) { sendPacket(audio, PacketHeader::kAudio); }

void Peer::forward(const platform::Data& payload, PacketHeader header, const std::string& sender) {
    // Keeps this side alive should the delegate drop its last other reference during the call.
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->peerReceivedNetworkPacket(payload, header, sender);
}

void Peer::reportTerminated(const std::string& reason) {
    auto keep = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->peerTerminated(keep, reason);
}
