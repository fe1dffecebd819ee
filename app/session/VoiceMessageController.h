#pragma once
// The workings of the voice-message mode, with nothing drawn: the recording
// run through the voice effect and previewed, the form (a name, and an
// address of the accepted form, both trimmed) that opens once a recording
// exists, the hold-to-send button and its "hold longer" tip, one send at a
// time and what its result does to the form, and the banner (no internet
// after a send was attempted, else a low output volume) with the network's
// settling second. Every service it uses is handed in, so that a test drives
// it without a window on the virtual clock; its presenter (the screen) is
// told each change and draws it. Main thread only: every entry point, the
// getters too, checks its sequence in debug builds, and the state is the
// sequence's for the lock analysis.

#include "app/session/NetworkVolumeWatch.h"
#include "platform/runloop/SequenceAffinity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class AudioPlayer;
}

namespace session {

// One message on its way: an upload and the e-mail that names it.
class VoiceMailSend {
public:
    virtual ~VoiceMailSend() = default;
    // `done` is called once, on the main thread, whatever fails.
    virtual void send(const std::string& fromName, const std::string& toAddress, const std::string& file,
                      std::function<void(bool success)> done) = 0;
    // What the message is stored as ("" before it was sent).
    virtual std::string messageIdentifier() const { return {}; }
};

// What the voice-message screen shows; each call is optional.
class VoiceMessagePresenter {
public:
    enum class Banner { kNone, kNoInternet, kLowVolume };

    virtual ~VoiceMessagePresenter() = default;
    // The form's fields and play button take input (a recording exists).
    virtual void showFormEnabled(bool /*enabled*/) {}
    virtual void showSendEnabled(bool /*enabled*/) {}
    // A new recording or another mode: the fields lose their texts and close.
    virtual void showFormReset() {}
    // A message was sent: the fields lose their texts, still open.
    virtual void showFormCleared() {}
    virtual void showPreviewPlaying(bool /*playing*/) {}
    virtual void showHoldTip(bool /*shown*/) {}
    // A send began: the form gives way to the sending animation.
    virtual void showSending() {}
    // The current send's result: "sent" over the hidden form, or the form
    // back with its texts for another try.
    virtual void showSent() {}
    virtual void showSendFailed() {}
    // The "sent" picture gives way to the empty form.
    virtual void showFormBack() {}
    virtual void showBanner(Banner /*banner*/) {}
};

class VoiceMessageController : public std::enable_shared_from_this<VoiceMessageController> {
public:
    static constexpr double kHoldSeconds = 3.0;       // a confirmed send
    static constexpr double kTipSeconds = 1.5;        // the "hold longer" tip
    static constexpr double kSentFadeSeconds = 0.3;   // the sending animation gives way to "sent"
    static constexpr double kSentSeconds = 2.0;       // the "sent" picture, before the empty form
    // Settling time after a network change.
    static constexpr double kReachabilityDelay = NetworkVolumeWatch::kSettleSeconds;
    // Below this the banner warns.
    static constexpr float kLowVolume = NetworkVolumeWatch::kLowVolume;
    // An address longer than this cannot be delivered (the mail transport's path limit).
    static constexpr size_t kMaximumAddressLength = 254;

    // What the mode asks of the application, each optional.
    struct Services {
        // The processed recording's path, or nothing when none could be made.
        std::function<std::optional<std::string>(const std::string& recording)> processRecording;
        // A player of a file, or null.
        std::function<std::shared_ptr<platform::AudioPlayer>(const std::string& file)> openPlayer;
        // A new send of one message.
        std::function<std::shared_ptr<VoiceMailSend>()> newSend;
        std::function<float()> currentVolume;
        std::function<bool()> internetReachable;
        // Starts telling the mode of network changes and of new output
        // volumes, until stopWatching.
        std::function<void(std::function<void()> networkChanged, std::function<void(float)> volumeChanged)>
            startWatching;
        std::function<void()> stopWatching;
        // The statistics of a message sent.
        std::function<void()> messageSent;
    };

    static std::shared_ptr<VoiceMessageController> create(Services services);
    ~VoiceMessageController();
    VoiceMessageController(const VoiceMessageController&) = delete;
    VoiceMessageController& operator=(const VoiceMessageController&) = delete;

    // Held weakly.
    void setPresenter(std::weak_ptr<VoiceMessagePresenter> presenter);

    // The address check: the whole text is one address of the accepted form.
    static bool validEmail(const std::string& address);
    // A text without its leading and trailing spaces and tabs.
    static std::string trimmed(const std::string& text);

    bool voiceRecorded() const;
    const std::optional<std::string>& processedFile() const;
    const std::shared_ptr<platform::AudioPlayer>& previewPlayer() const;
    bool isSendEnabled() const;
    bool volumeTooLow() const;
    // The send the screen shows, and every send not yet ended.
    const std::shared_ptr<VoiceMailSend>& currentSend() const;
    const std::vector<std::shared_ptr<VoiceMailSend>>& sendsUnderWay() const;

    // The mode chosen: an empty closed form, the banner, watching begins.
    void modeChosen();
    // A new recording starts: the form and the preview are dropped.
    void recordingWillStart();
    void recordingDidStart();
    // The recording at `path` ended with sound: processed, the form opens.
    void recordingDidFinish(const std::string& path);

    // The play button: the processed recording from its start.
    void playPreview();
    // The form's texts as typed.
    void formChanged(const std::string& name, const std::string& address);
    // The send button let go after `seconds` (its release after a confirmed
    // hold reports 0, which belongs to that hold).
    void holdEnded(double seconds);

    // Drops the form, the preview and the banner's send attempt, stops
    // watching; a send under way goes on, its result no longer shown.
    void reset();

private:
    explicit VoiceMessageController(Services services);
    std::shared_ptr<VoiceMessagePresenter> presenter() const WT_REQUIRES(sequence_) { return presenter_.lock(); }
    // Empties the form and forgets the send shown; the form's delayed return goes.
    void resetForm() WT_REQUIRES(sequence_);
    void setRecorded(bool recorded) WT_REQUIRES(sequence_);
    bool formIsComplete() const WT_REQUIRES(sequence_);
    void stopPreview() WT_REQUIRES(sequence_);
    void showTip() WT_REQUIRES(sequence_);
    void send() WT_REQUIRES(sequence_);
    void sendCompleted(bool success, const std::shared_ptr<VoiceMailSend>& send);
    void checkInternet() WT_REQUIRES(sequence_);
    // The watch's reports.
    void networkSettled();
    void volumeChanged(bool tooLow);
    void showBanner() WT_REQUIRES(sequence_);
    // Runs the step on the main thread after the delay, with the sequence checked.
    void later(double seconds, std::function<void(VoiceMessageController&)> step);

    WT_SEQUENCE_AFFINITY(sequence_);
    Services services_;
    std::weak_ptr<VoiceMessagePresenter> presenter_ WT_GUARDED_BY(sequence_);
    bool recorded_ WT_GUARDED_BY(sequence_) = false;
    std::string recordingPath_ WT_GUARDED_BY(sequence_);
    std::optional<std::string> processedFile_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<platform::AudioPlayer> preview_ WT_GUARDED_BY(sequence_);
    std::string name_ WT_GUARDED_BY(sequence_);
    std::string address_ WT_GUARDED_BY(sequence_);
    std::shared_ptr<VoiceMailSend> current_ WT_GUARDED_BY(sequence_);
    std::vector<std::shared_ptr<VoiceMailSend>> underWay_ WT_GUARDED_BY(sequence_);
    bool sendAttempted_ WT_GUARDED_BY(sequence_) = false;
    bool internetConnected_ WT_GUARDED_BY(sequence_) = false;
    bool volumeTooLow_ WT_GUARDED_BY(sequence_) = false;
    NetworkVolumeWatch watch_ WT_GUARDED_BY(sequence_);
    bool tipShown_ WT_GUARDED_BY(sequence_) = false;
    // A hold that reached the limit is followed by the release's call with 0,
    // which belongs to the same hold.
    bool holdAwaitingRelease_ WT_GUARDED_BY(sequence_) = false;
    // Counts the times the form was emptied: the delayed return of the form
    // after a sent message does nothing once the form has been taken over.
    uint64_t formGeneration_ WT_GUARDED_BY(sequence_) = 0;
};

} // namespace session
