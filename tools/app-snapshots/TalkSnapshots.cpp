// The talk-to-me screen over the walkie-talkie as the root screen places it:
// the boy waiting, and the girl answering in gibberish.
#include "Snapshots.h"

#include "app/screens/SinglePlayerView.h"
#include "app/screens/WalkieTalkieView.h"
#include "platform/runloop/Deadline.h"
#include "platform/runloop/RunLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"

#include <cstdio>
#include <string>

using namespace platform::ui;

bool writeTalkSnapshots(Window& window, const std::string& directory) {
    // The play container: the walkie-talkie in the middle, the talk-to-me view at its top left.
    auto container = std::make_shared<View>(Rect{0, 0, 320, 568});
    container->setBackgroundColor(Color::rgba(0.85, 0.93, 1.0));
    window.addSubview(container);
    auto walkie = screens::WalkieTalkieView::create();
    auto face = walkie->loadFace();
    face->setCenter({160, 284});
    container->addSubview(face);
    auto talk = screens::SinglePlayerView::loadFromNib();
    auto frame = talk->frame();
    frame.origin = {14, 14};
    talk->setFrame(frame);
    container->addSubview(talk);

    bool ok = true;
    walkie->selectDefault();
    talk->onCharacterChannelSelectedWithType(0);
    runFor(1.4); // tuned in and faded in
    ok &= writeSnapshot(*container, directory + "/talk-boy-waiting.png");

    walkie->channelButtonSelected(*walkie->channelButtons()[screens::WalkieTalkieView::kModeGirl]);
    talk->reset();
    talk->onCharacterChannelSelectedWithType(1);
    runFor(1.6);
    // A talk whose replay is over: the girl answers.
    talk->onCharacterSpeakStarted(1);
    talk->setStartTime(0);
    talk->setEndTime(0.2f);
    talk->onCharacterSpeakStopped(1);
    runFor(0.9);
    ok &= writeSnapshot(*container, directory + "/talk-girl-replying.png");
    talk->reset();
    container->removeFromSuperview();
    return ok;
}
