/*
 * Passes the audio session's volume reports on as notifications on the main thread. The
 * constructor activates the session and registers two observers, one for the volume and one for
 * the return to the foreground, where the session is activated again. cleanUp() removes both, and
 * the destructor calls it too.
 */
#include "app/services/VolumeManager.h"

#include "platform/audio/AudioSession.h"
#include "platform/foundation/Log.h"
#include "platform/runloop/DispatchQueue.h"
#include "platform/runloop/SequenceAffinity.h"
#include "platform/ui/Application.h"

VolumeManager& VolumeManager::shared() {
    static VolumeManager* manager = new VolumeManager();
    return *manager;
}

VolumeManager::VolumeManager() {
    WT_ASSERT_ON_MAIN_THREAD("VolumeManager");
    auto& session = platform::AudioSession::shared();
    // Without an active session neither observer is registered, so no change is announced for this
    // object's lifetime.
    if (session.setActive(true) != platform::AudioStatus::Ok)
        return;
    // The session reports on its own thread; observers of the announcement touch the screen.
    volumeObservation_ = session.addOutputVolumeObserver([this, alive = std::weak_ptr<int>(alive_)](float) {
        platform::DispatchQueue::main()->async([this, alive] {
            // Checked on the main thread, where the destructor must run too, so the manager cannot
            // disappear between this test and the call.
            if (alive.lock())
                volumeChanged();
        });
    });
    foregroundObservation_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ui::Application::kWillEnterForegroundNotification, nullptr,
        [this](const platform::Notification&) { enterForeground(); });
}

VolumeManager::~VolumeManager() {
    cleanUp();
    platform::Log::write("dealloc VolumeManager");
}

void VolumeManager::cleanUp() {
    WT_ASSERT_ON_MAIN_THREAD("VolumeManager");
    // A token of 0 means not registered. Both are zeroed below, so the destructor can follow an
    // explicit cleanUp() without removing anything twice.
    if (volumeObservation_)
        platform::AudioSession::shared().removeOutputVolumeObserver(volumeObservation_);
    if (foregroundObservation_)
        platform::NotificationCenter::defaultCenter().removeObserver(foregroundObservation_);
    volumeObservation_ = 0;
    foregroundObservation_ = 0;
}

void VolumeManager::pauseDetection() {
    WT_ASSERT_ON_MAIN_THREAD("VolumeManager");
    paused_ = true;
}

void VolumeManager::resumeDetection() {
    WT_ASSERT_ON_MAIN_THREAD("VolumeManager");
    paused_ = false;
}

float VolumeManager::currentVolume() const {
    return platform::AudioSession::shared().outputVolume();
}

void VolumeManager::volumeChanged() {
    WT_ASSERT_ON_MAIN_THREAD("VolumeManager");
    platform::Log::write("volume changed!");
    // A change during a pause is dropped, not saved up: resumeDetection() announces nothing by
    // itself.
    if (paused_)
        return;
    // The volume is read again here, so the notification carries the value at delivery, not the
    // one first reported.
    platform::NotificationCenter::defaultCenter().post(
        kVolumeDidChangeNotification, nullptr,
        platform::Value::makeDictionary({{kVolumeKey, double(currentVolume())}}));
}

void VolumeManager::enterForeground() {
    WT_ASSERT_ON_MAIN_THREAD("VolumeManager");
    if (platform::AudioSession::shared().setActive(true) != platform::AudioStatus::Ok)
        platform::Log::write("the audio session could not be activated again");
}
