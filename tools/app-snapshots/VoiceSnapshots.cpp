// The voice-message view in its three states (the form after a recording,
// sending, sent) for the README. The send really runs, against the local
// storage server and web API of the tests (127.0.0.1), so the pictures show
// the view as a send moves it.

#include "Snapshots.h"

#include "servers/StorageServer.h"
#include "servers/WebAPIServer.h"

#include "app/controls/LongTouchView.h"
#include "app/screens/VoiceView.h"
#include "app/services/AnalyticsManager.h"
#include "app/services/CloudSetup.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Directories.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "vfx/bridge/Distorter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace platform::ui;

namespace {

// Runs the main loop until `done`, for at most 30 s of real time.
bool runUntil(const std::function<bool()>& done) {
    const int64_t end = platform::Clock::realMonotonicNanos() + 30'000'000'000;
    while (!done() && platform::Clock::realMonotonicNanos() < end)
        runFor(0.01);
    return done();
}

// Two seconds of a hummed tune at 8000 Hz, as the voice message records it.
bool writeRecording(const std::string& path) {
    std::vector<int16_t> samples(16000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(9000 * std::sin(2 * M_PI * (330 + 110 * (i / 4000)) * double(i) / 8000));
    auto file = platform::AudioFile::create(path, platform::AudioStreamDescription::pcm16(8000));
    return file &&
           file->writePackets(0, uint32_t(samples.size()), samples.data()) == platform::AudioStatus::Ok &&
           file->close() == platform::AudioStatus::Ok;
}

} // namespace

bool snapshotVoiceView(Window& window, const std::string& out) {
    testing_support::StorageServer storage;
    testing_support::WebAPIServer webAPI;
    setenv("WT_CONFIG_CloudServiceDomain", testing_support::StorageServer::kDomain, 1);
    setenv("WT_CONFIG_CloudAccessKey", testing_support::StorageServer::kAccessKey, 1);
    setenv("WT_CONFIG_CloudSecretKey", testing_support::StorageServer::kSecretKey, 1);
    setenv("WT_CONFIG_WebAPIBaseURL", webAPI.baseURL().c_str(), 1);
    // As the application does at launch: the cloud SDK configured once, here for the local server.
    CloudSetup::configure(storage.sessionConfiguration());
    AnalyticsManager::shared().setTracker(nullptr);
    // The upload is held back long enough to show the sending animation.
    storage.addFault(R"({"operation": "PutObject", "action": "delay", "seconds": 1.5, "count": 1})");

    const std::string documents = platform::Directories::temporary() + "/voice-snapshots";
    std::filesystem::create_directories(documents);
    Distorter::setDocumentsDirectory(documents);
    const std::string recording = documents + "/recording.wav";
    if (!writeRecording(recording))
        return false;

    auto board = std::make_shared<View>(Rect{0, 0, 320, 134});
    board->setBackgroundColor(Color::rgba(0.85, 0.93, 1.0));
    window.addSubview(board);
    auto view = screens::VoiceView::loadFromNib();
    view->setFrame({0, 5, 320, 124});
    board->addSubview(view);
    view->setRecordingPath(recording);
    for (const auto& block :
         {&screens::VoiceView::setOnStartPulseWalkieTalkie, &screens::VoiceView::setOnStopPulseWalkieTalkie})
        (view.get()->*block)([] {});

    bool ok = true;
    view->onEmailChannelSelected();
    view->onVoiceRecordingWillStart();
    view->onVoiceRecordingDidStart();
    view->onVoiceRecordingDidFinish();
    for (const auto& [field, text] :
         {std::pair{view->nameField(), "Anna"}, {view->emailField(), "dad@example.org"}}) {
        field->setText(text);
        field->sendActionsForControlEvents(ControlEvent::EditingChanged);
    }
    runFor(0.3);
    ok &= writeSnapshot(*board, out + "/voice-form.png", 2);

    const auto button = view->btSend();
    const auto frame = button->frame();
    const Point center = button->superview()->convertPointTo(
        {frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2}, nullptr);
    window.sendTouch(7, TouchPhase::Began, center, 0);
    runFor(3.1); // the hold reaches its limit with the finger down
    window.sendTouch(7, TouchPhase::Ended, center, 3.1);
    runFor(0.6);
    ok &= view->controller()->currentSend() != nullptr;
    ok &= writeSnapshot(*board, out + "/voice-sending.png", 2);

    ok &= runUntil([&] { return view->controller()->sendsUnderWay().empty(); });
    runFor(0.5);
    ok &= writeSnapshot(*board, out + "/voice-sent.png", 2);
    view->reset();
    board->removeFromSuperview();
    Distorter::setDocumentsDirectory("");
    std::filesystem::remove_all(documents);
    return ok;
}
