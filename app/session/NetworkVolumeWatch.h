#pragma once
// How a mode watches the network and the output volume while it is shown
// (the voice-message and the friends modes share it): the watching service
// reports on the main thread; a network change is told once it has settled
// for kSettleSeconds, and only to the watch that saw it (a stop, or a stop
// and a new start, drops a change still settling); a new volume is told at
// once, as whether it is below kLowVolume. The reports are the owner's: they
// hold it weakly and check its sequence. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

namespace session {

class NetworkVolumeWatch {
public:
    static constexpr double kSettleSeconds = 1.0;
    static constexpr float kLowVolume = 0.2f;

    // Starts telling of network changes and of new output volumes, until `stop`.
    using Start = std::function<void(std::function<void()> networkChanged, std::function<void(float)> volumeChanged)>;
    struct Reports {
        std::function<void()> networkSettled;
        std::function<void(bool tooLow)> volumeChanged;
    };
    // Reports that reach the owner's two steps while the owner lives (the
    // steps check its sequence).
    template <class Owner>
    static Reports reportsTo(const std::shared_ptr<Owner>& owner, void (Owner::*networkSettled)(),
                             void (Owner::*volumeChanged)(bool tooLow)) {
        std::weak_ptr<Owner> weak = owner;
        return {[weak, networkSettled] {
                    if (auto self = weak.lock())
                        ((*self).*networkSettled)();
                },
                [weak, volumeChanged](bool tooLow) {
                    if (auto self = weak.lock())
                        ((*self).*volumeChanged)(tooLow);
                }};
    }

    // Each service is optional: without `start` nothing is watched, without
    // `currentVolume` the volume is never too low.
    NetworkVolumeWatch(Start start, std::function<void()> stop, std::function<float()> currentVolume);
    // Stops watching.
    ~NetworkVolumeWatch();
    NetworkVolumeWatch(const NetworkVolumeWatch&) = delete;
    NetworkVolumeWatch& operator=(const NetworkVolumeWatch&) = delete;

    // Nothing when already watching.
    void start(Reports reports);
    void stop();
    bool watching() const { return watching_; }
    bool volumeTooLowNow() const;

private:
    // What the service's callbacks reach, alive as long as the watch.
    struct Listener {
        Reports reports;
        // Bumped by each stop: a change settling from before it is dropped.
        uint64_t generation = 0;
    };

    const Start start_;
    const std::function<void()> stop_;
    const std::function<float()> currentVolume_;
    const std::shared_ptr<Listener> listener_ = std::make_shared<Listener>();
    bool watching_ = false;
};

} // namespace session
