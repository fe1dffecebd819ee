#pragma once
// Watches the output volume and announces every change with the notification
// "VMVolumeDidChangeNotification" (user information {"volume": 0..1}), on the
// main thread, unless detection is paused. Made on first use. Main thread
// only (checked in debug builds): the session's own reports are handed to the
// main queue before they reach it.
#include "platform/foundation/NotificationCenter.h"

#include <memory>

class VolumeManager {
public:
    static constexpr const char* kVolumeDidChangeNotification = "VMVolumeDidChangeNotification";
    static constexpr const char* kVolumeKey = "volume";

    static VolumeManager& shared();
    ~VolumeManager();

    bool paused() const { return paused_; }
    float currentVolume() const;
    void pauseDetection();
    void resumeDetection();
    void cleanUp();

    // What the session's change observation runs (on the main thread).
    void volumeChanged();
    void enterForeground();

    VolumeManager();

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0); // tells late deliveries the manager is gone
    bool paused_ = false;
    int volumeObservation_ = 0;
    platform::NotificationCenter::Token foregroundObservation_ = 0;
};
