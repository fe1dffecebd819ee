/*
 * Passes a service's network and volume callbacks on to the owner's reports through a shared
 * Listener, which the callbacks hold weakly, so that one arriving after the watch is destroyed
 * does nothing.
 */
#include "app/session/NetworkVolumeWatch.h"

#include "app/session/MainThreadDelay.h"
#include "platform/foundation/Log.h"

#include <utility>

namespace session {

NetworkVolumeWatch::NetworkVolumeWatch(Start start, std::function<void()> stop, std::function<float()> currentVolume)
    : start_(std::move(start)), stop_(std::move(stop)), currentVolume_(std::move(currentVolume)) {}

NetworkVolumeWatch::~NetworkVolumeWatch() {
    stop();
}

void NetworkVolumeWatch::start(Reports reports) {
    if (watching_ || !start_)
        return;
    watching_ = true;
    // In place before start_ runs, so a callback made during that call already reaches them.
    listener_->reports = std::move(reports);
    std::weak_ptr<Listener> weak = listener_;
    start_(
        [weak] {
            auto listener = weak.lock();
            if (!listener)
                return;
            // A change seen at generation 0 and followed by a stop finds generation 1 a second
            // later and is dropped, even if a new start has set reports again.
            afterDelayOnMainThread(kSettleSeconds, [weak, generation = listener->generation] {
                auto settled = weak.lock();
                if (settled && settled->generation == generation && settled->reports.networkSettled)
                    settled->reports.networkSettled();
            });
        },
        [weak](float volume) {
            auto listener = weak.lock();
            if (!listener)
                return;
            platform::Log::writeFormat("changed volume in callbck: %f", double(volume));
            if (listener->reports.volumeChanged)
                listener->reports.volumeChanged(volume < kLowVolume);
        });
}

void NetworkVolumeWatch::stop() {
    if (!watching_)
        return;
    watching_ = false;
    ++listener_->generation;
    listener_->reports = {};
    if (stop_)
        stop_();
}

bool NetworkVolumeWatch::volumeTooLowNow() const {
    // Strictly below: a volume equal to kLowVolume isn't too low.
    return currentVolume_ && currentVolume_() < kLowVolume;
}

} // namespace session
